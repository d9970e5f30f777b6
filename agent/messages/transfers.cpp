#include "messages/transfers.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/text.h"

namespace noru::transfers {

void Cancel::request() {
    flag_ = true;
    std::lock_guard<std::mutex> lk(m_);
    if (sock_) sock_->shutdown();
}

Cancel::Attach::Attach(Cancel* c, platform::TcpSocket& sock) : c_(c) {
    if (!c_) return;
    std::lock_guard<std::mutex> lk(c_->m_);
    c_->sock_ = &sock;
    if (c_->flag_) sock.shutdown();
}

Cancel::Attach::~Attach() {
    if (!c_) return;
    std::lock_guard<std::mutex> lk(c_->m_);
    c_->sock_ = nullptr;
}

namespace {

struct Entry {
    std::thread thread;
    Cancel cancel;
    bool done = false;  // guarded by Registry::m
};

struct Registry {
    std::mutex m;
    std::condition_variable cv;
    std::list<std::shared_ptr<Entry>> entries;
};

// Never destroyed: a transfer still running when the process ends must not find its
// registry gone, and a joinable thread must never be destroyed.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Joins the threads that have finished; called with r.m held.
void reap(Registry& r) {
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if ((*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = r.entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

bool start(const std::string& what, std::function<void(Cancel&)> work, std::string* err) {
    Registry& r = registry();
    auto e = std::make_shared<Entry>();
    std::lock_guard<std::mutex> lk(r.m);
    reap(r);
    try {
        e->thread = std::thread([e, what, work = std::move(work)] {
            try {
                work(e->cancel);
            } catch (const std::exception& ex) {
                out(what + " err: " + ex.what());
            } catch (...) {
                out(what + " err: unknown error");
            }
            Registry& reg = registry();
            {
                std::lock_guard<std::mutex> done_lk(reg.m);
                e->done = true;
            }
            reg.cv.notify_all();
        });
    } catch (const std::system_error& ex) {
        if (err) *err = ex.what();
        return false;
    }
    r.entries.push_back(std::move(e));
    return true;
}

bool stop(int wait_ms) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lk(r.m);
    std::list<std::shared_ptr<Entry>> all;
    all.swap(r.entries);
    for (auto& e : all) e->cancel.request();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    r.cv.wait_until(lk, deadline, [&] {
        for (auto& e : all)
            if (!e->done) return false;
        return true;
    });
    bool all_joined = true;
    for (auto& e : all) {
        if (e->done) {
            // Finished: its thread only has to return.
            if (e->thread.joinable()) e->thread.join();
        } else {
            all_joined = false;
            e->thread.detach();
        }
    }
    return all_joined;
}

size_t running() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    size_t n = 0;
    for (auto& e : r.entries)
        if (!e->done) ++n;
    return n;
}

std::string one_line_prefix(const std::string& text, size_t max_chars) {
    const std::string clean = utf8_sanitize(text);
    std::string out;
    size_t i = 0, count = 0;
    while (i < clean.size() && count < max_chars) {
        const size_t start = i;
        uint32_t cp = 0;
        utf8_next(clean, i, cp);
        if (cp == '\n' || cp == '\r')
            out += ' ';
        else
            out.append(clean, start, i - start);
        ++count;
    }
    return out;
}

}  // namespace noru::transfers
