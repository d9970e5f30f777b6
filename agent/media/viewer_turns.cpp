#include "media/viewer_turns.h"

#include <chrono>

namespace noru::media {

Turns::Turn Turns::take() {
    Turn t;
    {
        MutexLock lk(m_);
        t = ++latest_;
    }
    cv_.notify_all();
    return t;
}

Turns::Turn Turns::latest() const {
    MutexLock lk(m_);
    return latest_;
}

bool Turns::superseded(Turn t) const {
    MutexLock lk(m_);
    return t < latest_;
}

bool Turns::wait_ms(Turn t, long ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MutexLock lk(m_);
    while (t >= latest_)
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) break;
    return t < latest_;
}

}  // namespace noru::media
