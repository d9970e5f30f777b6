#pragma once
// A stop request that interrupts the waits of the connect and control loops (shutdown, tests).

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace noru {

class StopSignal {
  public:
    void request();
    bool requested() const { return flag_.load(); }
    // Waits up to `ms` milliseconds; true when a stop was requested (at once or meanwhile).
    bool wait_for_ms(long ms);

  private:
    std::atomic<bool> flag_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

// Sleeps `ms` milliseconds, or less when `stop` (may be null) is requested; true if stopped.
bool interruptible_sleep(long ms, StopSignal* stop);

}  // namespace noru
