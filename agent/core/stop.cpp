#include "core/stop.h"

#include "core/thread_annotations.h"

#include <chrono>
#include <deque>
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

void StopSignal::wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return flag_.load(); });
}

void sleep_ms(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool interruptible_sleep(long ms, StopSignal* stop) {
    if (stop) return stop->wait_for_ms(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
    return false;
}

}  // namespace noru

namespace noru {

struct OwnedThread::State {
    StopSignal stop;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

OwnedThread::OwnedThread(std::function<void(StopSignal&)> body)
    : state_(std::make_shared<State>()) {
    thread_ = std::thread([st = state_, body = std::move(body)] {
        try {
            body(st->stop);
        } catch (...) {
            // a body's failure is its own; the owner only needs to know it ended
        }
        std::lock_guard<std::mutex> lk(st->m);
        st->done = true;
        st->cv.notify_all();
    });
}

OwnedThread::~OwnedThread() {
    stop_within(0);
}

OwnedThread::OwnedThread(OwnedThread&& o) noexcept
    : state_(std::move(o.state_)), thread_(std::move(o.thread_)) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& o) noexcept {
    if (this != &o) {
        stop_within(0);
        state_ = std::move(o.state_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

bool OwnedThread::finished() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->done;
}

void OwnedThread::request_stop() {
    if (state_) state_->stop.request();
}

bool OwnedThread::stop_requested() const {
    return state_ && state_->stop.requested();
}

bool OwnedThread::wait_within(long wait_ms) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) return false;  // its own end: not yet
    {
        std::unique_lock<std::mutex> lk(state_->m);
        if (!state_->cv.wait_for(lk, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                                 [this] { return state_->done; }))
            return false;
    }
    thread_.join();
    return true;
}

bool OwnedThread::stop_within(long wait_ms) {
    if (!thread_.joinable()) return true;
    state_->stop.request();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the body stops itself: it cannot join its own thread
        return false;
    }
    if (wait_within(wait_ms)) return true;
    thread_.detach();
    return false;
}

struct SerialQueue::State {
    mutable Mutex m;
    std::condition_variable_any cv;
    std::deque<std::function<void()>> jobs GUARDED_BY(m);
    bool busy GUARDED_BY(m) = false;
    bool stopping GUARDED_BY(m) = false;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
    thread_ = OwnedThread([st = state_](StopSignal&) {
        for (;;) {
            std::function<void()> job;
            {
                MutexLock lk(st->m);
                st->busy = false;
                while (st->jobs.empty() && !st->stopping) st->cv.wait(lk);
                if (st->stopping) return;
                job = std::move(st->jobs.front());
                st->jobs.pop_front();
                st->busy = true;
            }
            try {
                job();
            } catch (...) {
            }
        }
    });
}

SerialQueue::~SerialQueue() {
    stop_within(2000);
}

bool SerialQueue::post(std::function<void()> job) {
    MutexLock lk(state_->m);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    state_->cv.notify_all();
    return true;
}

bool SerialQueue::stop_within(long wait_ms) {
    {
        MutexLock lk(state_->m);
        state_->stopping = true;
        state_->jobs.clear();
        state_->cv.notify_all();
    }
    return thread_.stop_within(wait_ms);
}

size_t SerialQueue::pending() const {
    MutexLock lk(state_->m);
    return state_->jobs.size() + (state_->busy ? 1 : 0);
}

struct Cleanup::Impl {
    mutable Mutex m;
    std::condition_variable_any cv;
    std::vector<std::pair<std::string, std::function<void()>>> steps GUARDED_BY(m);
    bool running GUARDED_BY(m) = false;
    std::thread::id runner GUARDED_BY(m);
    unsigned long runs GUARDED_BY(m) = 0;
};

Cleanup& Cleanup::instance() {
    static Cleanup c;
    return c;
}

Cleanup::Impl& Cleanup::impl() const {
    // Never destroyed: the exit handlers and the signal thread may run after static
    // destruction has begun.
    static Impl* i = new Impl;
    return *i;
}

void Cleanup::add(const std::string& name, std::function<void()> step) {
    Impl& i = impl();
    MutexLock lk(i.m);
    for (auto& s : i.steps) {
        if (s.first == name) {
            s.second = std::move(step);
            return;
        }
    }
    i.steps.emplace_back(name, std::move(step));
}

void Cleanup::run() {
    Impl& i = impl();
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    {
        MutexLock lk(i.m);
        if (i.running) {
            if (i.runner == std::this_thread::get_id()) return;  // a step that cleans up again
            const unsigned long seen = i.runs;
            while (i.runs == seen) i.cv.wait(lk);
            return;
        }
        i.running = true;
        i.runner = std::this_thread::get_id();
        steps = i.steps;
    }
    for (auto& s : steps) {
        try {
            if (s.second) s.second();
        } catch (...) {
        }
    }
    MutexLock lk(i.m);
    i.running = false;
    i.runner = {};
    ++i.runs;
    i.cv.notify_all();
}

unsigned long Cleanup::runs() const {
    Impl& i = impl();
    MutexLock lk(i.m);
    return i.runs;
}

std::vector<std::string> Cleanup::names() const {
    Impl& i = impl();
    MutexLock lk(i.m);
    std::vector<std::string> v;
    for (const auto& s : i.steps) v.push_back(s.first);
    return v;
}

}  // namespace noru
