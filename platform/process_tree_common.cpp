#include "platform/process_tree.h"

#include <functional>
#include <set>

namespace noru::platform {

std::vector<uint32_t> descendants_of(uint32_t pid, const std::vector<ProcessInfo>& table) {
    std::vector<uint32_t> out;
    std::set<uint32_t> seen{pid};
    // Windows reuses ids, so a parent id may point at an unrelated newer process; `seen`
    // keeps such a loop from going round for ever.
    std::function<void(uint32_t)> walk = [&](uint32_t parent) {
        for (const ProcessInfo& p : table) {
            if (p.ppid != parent || p.pid == parent || !seen.insert(p.pid).second) continue;
            walk(p.pid);
            out.push_back(p.pid);
        }
    };
    walk(pid);
    return out;
}

void kill_process_tree(uint32_t pid) {
    if (pid == 0 || pid == current_pid()) return;
    for (uint32_t child : descendants_of(pid, list_processes(pf_basic))) kill_process(child);
    kill_process(pid);
}

}  // namespace noru::platform
