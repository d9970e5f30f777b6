#include "core/stop.h"

#include <chrono>
#include <thread>

namespace noru {

void StopSignal::request() {
    {
        std::lock_guard<std::mutex> lk(m_);
        flag_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::wait_for_ms(long ms) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return flag_.load(); });
    return flag_.load();
}

bool interruptible_sleep(long ms, StopSignal* stop) {
    if (stop) return stop->wait_for_ms(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
    return false;
}

}  // namespace noru
