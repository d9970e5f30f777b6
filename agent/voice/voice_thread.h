#pragma once
// A background thread of the voice paths that can be waited for with a limit: one stuck in a
// device or socket call is left to end by itself when its owner goes (it holds what it uses).

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace noru::voice {

class VoiceThread {
  public:
    VoiceThread() = default;
    explicit VoiceThread(std::function<void()> body) {
        auto done = std::make_shared<std::promise<void>>();
        done_ = done->get_future();
        t_ = std::thread([body = std::move(body), done] {
            body();
            done->set_value();
        });
    }
    VoiceThread(VoiceThread&&) = default;
    VoiceThread& operator=(VoiceThread&& o) {
        detach();
        t_ = std::move(o.t_);
        done_ = std::move(o.done_);
        return *this;
    }
    ~VoiceThread() { detach(); }

    // True when the thread ended within `limit` (it is joined then, or was never started).
    bool join_within(std::chrono::milliseconds limit) {
        if (!t_.joinable()) return true;
        if (done_.wait_for(limit) != std::future_status::ready) return false;
        t_.join();
        return true;
    }
    void detach() {
        if (t_.joinable()) t_.detach();
    }

  private:
    std::thread t_;
    std::future<void> done_;
};

}  // namespace noru::voice
