#include "restrictions/lock_restore.h"

namespace noru::restrictions {

LockMemory::Restore LockMemory::connected(const std::string& ip, uint16_t port,
                                          Clock::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    Restore r;
    if (kept_ && ip == kept_ip_ && port == kept_port_ && now - lost_at_ <= kRestoreWithin)
        r = kept_locks_;
    kept_ = false;
    kept_locks_ = Restore{};
    ip_ = ip;
    port_ = port;
    own_failure_ = false;
    // What is put back counts as set on this connection, for a second failure in a row.
    screen_ = r.screen;
    input_ = r.input;
    return r;
}

void LockMemory::screen_set(bool locked) {
    std::lock_guard<std::mutex> lk(m_);
    screen_ = locked;
}

void LockMemory::input_set(bool locked) {
    std::lock_guard<std::mutex> lk(m_);
    input_ = locked;
}

void LockMemory::own_failure() {
    std::lock_guard<std::mutex> lk(m_);
    own_failure_ = true;
}

void LockMemory::lost(Clock::time_point now) {
    std::lock_guard<std::mutex> lk(m_);
    kept_ = own_failure_ && (screen_ || input_);
    kept_locks_ = kept_ ? Restore{screen_, input_} : Restore{};
    kept_ip_ = ip_;
    kept_port_ = port_;
    lost_at_ = now;
    screen_ = input_ = own_failure_ = false;
}

LockMemory& lock_memory() {
    static LockMemory m;
    return m;
}

}  // namespace noru::restrictions
