#pragma once
// Locks that outlive a connection the agent ended itself. A command row whose failure ends the
// connection (a talk with no talk server, a bad group-voice line) is not the console going
// away, yet the clean-up after every loss frees the screen and the input. When the agent comes
// back to the same console within a short time, the locks that console had set are put back,
// so that a teacher's failed action never unlocks the class. A console that closes, vanishes
// or is replaced by another still frees the class for good.
// Thread-safe: the control thread notes and asks; nothing here touches a window.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace noru::restrictions {

class LockMemory {
  public:
    using Clock = std::chrono::steady_clock;
    // How long after the loss a reconnect to the same console still restores the locks.
    static constexpr std::chrono::milliseconds kRestoreWithin{10000};

    struct Restore {
        bool screen = false;
        bool input = false;
        bool any() const { return screen || input; }
    };

    // A new connection to ip:port. Returns the locks to put back (and forgets them).
    Restore connected(const std::string& ip, uint16_t port, Clock::time_point now = Clock::now());
    // The lock commands of the current connection, as the console sent them.
    void screen_set(bool locked);
    void input_set(bool locked);
    // A command row failed and its failure is ending the connection.
    void own_failure();
    // The connection is gone (before the clean-up frees the locks).
    void lost(Clock::time_point now = Clock::now());

  private:
    std::mutex m_;
    std::string ip_;
    uint16_t port_ = 0;
    bool screen_ = false, input_ = false;  // of the current connection
    bool own_failure_ = false;
    // Kept from the last loss, when the agent ended that connection itself.
    bool kept_ = false;
    Restore kept_locks_;
    std::string kept_ip_;
    uint16_t kept_port_ = 0;
    Clock::time_point lost_at_{};
};

// The agent's one memory.
LockMemory& lock_memory();

}  // namespace noru::restrictions
