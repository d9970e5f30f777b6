#include "core/spared_processes.h"

#include <algorithm>
#include <mutex>

namespace noru {

namespace {

// Never destroyed: a recorder that is dropped at exit still finds them.
std::mutex& lock() {
    static auto* m = new std::mutex;
    return *m;
}

// A pid spared twice (two guards) stays spared until both are gone.
std::vector<uint32_t>& spared() {
    static auto* v = new std::vector<uint32_t>;
    return *v;
}

}  // namespace

void spare_from_sweeps(uint32_t pid) {
    const std::lock_guard<std::mutex> g(lock());
    spared().push_back(pid);
}

void unspare_from_sweeps(uint32_t pid) {
    const std::lock_guard<std::mutex> g(lock());
    auto& v = spared();
    const auto it = std::find(v.begin(), v.end(), pid);
    if (it != v.end()) v.erase(it);
}

std::vector<uint32_t> spared_from_sweeps() {
    const std::lock_guard<std::mutex> g(lock());
    return spared();
}

}  // namespace noru
