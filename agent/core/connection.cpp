#include "core/connection.h"

#include "core/gui_thread.h"
#include "core/text.h"

namespace noru {

namespace {
const char* const kClosed = "connection closed";
}

Connection::Connection(platform::TcpSocket sock, std::string peer_ip, uint16_t peer_port)
    : state_(std::make_shared<State>()), peer_ip_(std::move(peer_ip)), peer_port_(peer_port) {
    state_->sock = std::move(sock);
    writer_ = std::thread([st = state_] { writer_loop(st); });
}

Connection::~Connection() {
    close();
    // The last holder may be a completion running on the writer itself: it ends on its own,
    // holding the state it needs.
    if (writer_.get_id() == std::this_thread::get_id())
        writer_.detach();
    else
        writer_.join();
    state_->sock.close();
}

void Connection::writer_loop(const std::shared_ptr<State>& st) {
    for (;;) {
        Item item;
        {
            MutexLock lk(st->m);
            while (st->queue.empty() && !st->closed) st->cv.wait(lk);
            if (st->queue.empty()) return;  // closed and nothing left
            item = std::move(st->queue.front());
            st->queue.pop_front();
            st->bytes -= item.data.size();
            st->cv.notify_all();  // room for a waiting write()
        }
        std::string err;
        const bool ok = st->sock.send_all(item.data, &err);
        if (!ok) {
            // A stream with a hole in it is no use to the console: nothing more goes out, and
            // the reader sees the connection end.
            if (item.done) item.done(false, err);
            shut(*st);
            return;
        }
        if (item.done) item.done(true, {});
    }
}

bool Connection::enqueue(Item item, bool wait_for_room, std::string* err) {
    MutexLock lk(state_->m);
    // A message larger than the whole limit still goes when the queue is empty. Writers that
    // can wait (the thumbnails) keep to half the queue, so a stalled console does not make
    // the student's own messages refused.
    const size_t limit = wait_for_room ? kQueueLimit / 2 : kQueueLimit;
    while (!state_->closed && !state_->queue.empty() && state_->bytes + item.data.size() > limit) {
        if (!wait_for_room) {
            if (err) *err = "send queue full";
            return false;
        }
        state_->cv.wait(lk);
    }
    if (state_->closed) {
        if (err) *err = kClosed;
        return false;
    }
    state_->bytes += item.data.size();
    state_->queue.push_back(std::move(item));
    state_->cv.notify_all();
    return true;
}

bool Connection::write(const std::string& data, std::string* err) {
    if (on_gui_thread()) return post(data, err);
    struct Result {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        std::string err;
    };
    auto r = std::make_shared<Result>();
    Item item{data, [r](bool ok, const std::string& e) {
                  std::lock_guard<std::mutex> lk(r->m);
                  r->ok = ok;
                  r->err = e;
                  r->done = true;
                  r->cv.notify_all();
              }};
    if (!enqueue(std::move(item), /*wait_for_room=*/true, err)) return false;
    std::unique_lock<std::mutex> lk(r->m);
    r->cv.wait(lk, [&] { return r->done; });
    if (!r->ok && err) *err = r->err;
    return r->ok;
}

bool Connection::write(const void* data, size_t len, std::string* err) {
    return write(std::string(static_cast<const char*>(data), len), err);
}

bool Connection::post(std::string data, std::string* err,
                      std::function<void(const std::string&)> on_fail) {
    Item item{std::move(data), {}};
    if (on_fail) {
        item.done = [f = std::move(on_fail)](bool ok, const std::string& e) {
            if (!ok) f(e);
        };
    }
    return enqueue(std::move(item), /*wait_for_room=*/false, err);
}

long Connection::read(void* buf, size_t len, std::string* err) {
    return state_->sock.recv_some(buf, len, err);
}

void Connection::shut(State& st) {
    // shutdown first, outside the lock: it wakes the writer blocked in send and the reader
    // blocked in recv.
    st.sock.shutdown();
    std::deque<Item> rest;
    {
        MutexLock lk(st.m);
        st.closed = true;
        rest.swap(st.queue);
        st.bytes = 0;
        st.cv.notify_all();
    }
    for (auto& r : rest)
        if (r.done) r.done(false, kClosed);
}

void Connection::close() {
    shut(*state_);
}

void Connection::end_with(const std::string& reason) {
    {
        MutexLock lk(state_->m);
        if (state_->end_reason.empty()) state_->end_reason = reason;
    }
    close();
}

bool Connection::closed() const {
    MutexLock lk(state_->m);
    return state_->closed;
}

std::string Connection::end_reason() const {
    MutexLock lk(state_->m);
    return state_->end_reason;
}

size_t Connection::queued_bytes() const {
    MutexLock lk(state_->m);
    return state_->bytes;
}

}  // namespace noru
