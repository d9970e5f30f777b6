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
    // Waits until a stop is requested.
    void wait();

  private:
    std::atomic<bool> flag_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

// Sleeps `ms` milliseconds, or less when `stop` (may be null) is requested; true if stopped.
bool interruptible_sleep(long ms, StopSignal* stop);
// Waits that long; for the short pauses between a child's start and its window.
void sleep_ms(long ms);

}  // namespace noru

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace noru {

// A thread with one owner that can stop it without hanging on it: "stop, wait so long, then
// detach". The body runs with the thread's own StopSignal; the state it shares with the
// owner is held by both, so a detached thread never touches a freed owner.
class OwnedThread {
  public:
    OwnedThread() = default;
    explicit OwnedThread(std::function<void(StopSignal&)> body);
    ~OwnedThread();  // stop_within(0): a thread still running is detached
    OwnedThread(OwnedThread&&) noexcept;
    OwnedThread& operator=(OwnedThread&&) noexcept;

    bool started() const { return thread_.joinable(); }
    bool finished() const;
    // Requests the stop (the body's StopSignal) without waiting; nothing when never started.
    void request_stop();
    bool stop_requested() const;
    // Waits up to `wait_ms` for the body to return and joins it then; a body still running is
    // kept, so a later wait may still join it. True when the thread ended (or never ran).
    bool wait_within(long wait_ms);
    // Requests the stop, waits up to `wait_ms` for the body to return, then joins it; a body
    // still running after that is detached. True when the thread ended (or never ran).
    bool stop_within(long wait_ms);

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Jobs run one after another, in the order posted, on a thread of the queue's own (an
// OwnedThread): for work the GUI thread must hand off instead of waiting on it.
class SerialQueue {
  public:
    SerialQueue();
    ~SerialQueue();  // stop_within(2000)
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    // False once stopped. A job's exception is its own (caught and dropped).
    bool post(std::function<void()> job);
    // Drops the jobs not started, waits up to `wait_ms` for the one running; true when done.
    bool stop_within(long wait_ms);
    // Jobs queued or running (tests).
    size_t pending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    OwnedThread thread_;
};

// The one clean-up path. Features register their stop() under a name, in the order they run;
// run() is safe from any thread: a caller that arrives while another runs the steps waits for
// that run to end instead of running them twice, and a step that calls run() again returns at
// once. Each step is guarded: a failing step never keeps the next ones from running.
class Cleanup {
  public:
    static Cleanup& instance();
    // Adds a step, or replaces the step of that name where it stands.
    void add(const std::string& name, std::function<void()> step);
    void run();
    // How many runs completed (tests).
    unsigned long runs() const;
    std::vector<std::string> names() const;

  private:
    struct Impl;
    Impl& impl() const;
};

}  // namespace noru
