#include "voice/listen_mode.h"

#include <stdexcept>

#include "core/log.h"
#include "core/thread_annotations.h"
#include "platform/net.h"
#include "voice/pa_stream.h"

namespace noru::voice {

struct Listener::Session {
    Mutex m;
    platform::TcpSocket* live GUARDED_BY(m) = nullptr;  // the thread's own, while open

    void publish(platform::TcpSocket* sock) {
        MutexLock lk(m);
        live = sock;
    }
    void shutdown() {
        MutexLock lk(m);
        if (live) live->shutdown();
    }
};

void Listener::run(const std::string& ip, uint16_t port, Session& s, StopSignal& stop) {
    try {
        std::string err;
        platform::TcpSocket sock = platform::TcpSocket::connect(ip, port, 0, &err);
        if (!sock.valid()) throw std::runtime_error(err.empty() ? "connect failed" : err);
        // Published before the stop is looked at: an end that came during the connect is seen
        // below, a later one shuts the socket down. Withdrawn before the socket closes, however
        // the thread leaves.
        s.publish(&sock);
        struct Withdraw {
            Session& s;
            ~Withdraw() { s.publish(nullptr); }
        } withdraw{s};
        AudioLibrary lib;
        AudioStream out(AudioStream::Direction::output, LISTEN_RATE, LISTEN_FRAMES);
        noru::out("🔊 Đang nghe trình diễn...");
        char buf[1024];
        while (!stop.requested()) {
            const long n = sock.recv_some(buf, sizeof buf, &err);
            if (n == 0) break;
            if (n < 0 && stop.requested()) break;  // shut down by the end of the session
            if (n < 0) throw std::runtime_error(err);
            out.write(buf, static_cast<size_t>(n));
        }
        out.close();
        lib.terminate();
        s.publish(nullptr);
        sock.close();
        noru::out("🛑 Đã dừng nghe trình diễn.");
    } catch (const std::exception& e) {
        noru::out(std::string("❌ Lỗi khi nghe trình diễn: ") + e.what());
    }
}

Listener::Listener(std::string server_ip, uint16_t port) : ip_(std::move(server_ip)), port_(port) {}

// The thread's own destructor asks it to stop and detaches it: it holds its session.
Listener::~Listener() = default;

void Listener::start() {
    if (running()) return;
    session_ = std::make_shared<Session>();
    thread_ = OwnedThread(
        [ip = ip_, port = port_, s = session_](StopSignal& stop) { run(ip, port, *s, stop); });
}

void Listener::stop() {
    thread_.request_stop();
}

bool Listener::end_within(std::chrono::milliseconds limit) {
    thread_.request_stop();
    if (session_) session_->shutdown();
    return thread_.wait_within(limit.count());
}

bool Listener::thread_ended(std::chrono::milliseconds wait) {
    return thread_.wait_within(wait.count());
}

}  // namespace noru::voice
