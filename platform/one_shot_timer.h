#pragma once
// A re-armable one-shot timer with its own thread, for the platform layer's internals.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace noru::platform::detail {

class OneShotTimer {
  public:
    OneShotTimer() = default;
    ~OneShotTimer() { shutdown(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Runs `fn` once, on the timer's thread, after `ms` milliseconds; replaces a pending shot.
    void arm(int ms, std::function<void()> fn) {
        std::lock_guard<std::mutex> lk(mu_);
        if (quit_) return;
        fn_ = std::move(fn);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        armed_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        cv_.notify_all();
    }

    void cancel() {
        std::lock_guard<std::mutex> lk(mu_);
        armed_ = false;
        fn_ = nullptr;
        cv_.notify_all();
    }

    bool armed() {
        std::lock_guard<std::mutex> lk(mu_);
        return armed_;
    }

    void shutdown() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            quit_ = true;
            armed_ = false;
            cv_.notify_all();
        }
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lk(mu_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(lk);
                continue;
            }
            if (std::chrono::steady_clock::now() < deadline_) {
                cv_.wait_until(lk, deadline_);
                continue;  // re-check: cancelled, re-armed or due
            }
            armed_ = false;
            auto fn = std::move(fn_);
            fn_ = nullptr;
            lk.unlock();
            if (fn) fn();
            lk.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    std::function<void()> fn_;
    std::chrono::steady_clock::time_point deadline_{};
    bool armed_ = false;
    bool quit_ = false;
};

}  // namespace noru::platform::detail
