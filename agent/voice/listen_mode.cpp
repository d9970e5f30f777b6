#include "voice/listen_mode.h"

#include <mutex>
#include <stdexcept>

#include "core/log.h"
#include "platform/net.h"
#include "voice/pa_stream.h"

namespace noru::voice {

struct Listener::Session {
    std::mutex m;  // the socket's replacement and close against a shutdown from the owner
    platform::TcpSocket sock;

    void shutdown() {
        std::lock_guard<std::mutex> lk(m);
        if (sock.valid()) sock.shutdown();
    }
    void close() {
        std::lock_guard<std::mutex> lk(m);
        sock.close();
    }
};

namespace {

void listen_thread(const std::string& ip, uint16_t port, Listener::Session& s, StopSignal& stop) {
    try {
        std::string err;
        platform::TcpSocket sock = platform::TcpSocket::connect(ip, port, 0, &err);
        if (!sock.valid()) throw std::runtime_error(err.empty() ? "connect failed" : err);
        {
            // Published before the stop is looked at: an end that came during the connect
            // finds it here, a later one shuts it down.
            std::lock_guard<std::mutex> lk(s.m);
            s.sock = std::move(sock);
        }
        AudioLibrary lib;
        AudioStream out(AudioStream::Direction::output, LISTEN_RATE, LISTEN_FRAMES);
        noru::out("🔊 Đang nghe trình diễn...");
        char buf[1024];
        while (!stop.requested()) {
            const long n = s.sock.recv_some(buf, sizeof buf, &err);
            if (n == 0) break;
            if (n < 0 && stop.requested()) break;  // shut down by the end of the session
            if (n < 0) throw std::runtime_error(err);
            out.write(buf, static_cast<size_t>(n));
        }
        out.close();
        lib.terminate();
        s.close();
        noru::out("🛑 Đã dừng nghe trình diễn.");
    } catch (const std::exception& e) {
        s.close();
        noru::out(std::string("❌ Lỗi khi nghe trình diễn: ") + e.what());
    }
}

}  // namespace

Listener::Listener(std::string server_ip, uint16_t port) : ip_(std::move(server_ip)), port_(port) {}

// The thread's own destructor asks it to stop and detaches it: it holds its session.
Listener::~Listener() = default;

void Listener::start() {
    if (running()) return;
    session_ = std::make_shared<Session>();
    thread_ = OwnedThread([ip = ip_, port = port_, s = session_](StopSignal& stop) {
        listen_thread(ip, port, *s, stop);
    });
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
