#include "voice/listen_mode.h"

#include <stdexcept>

#include "core/log.h"
#include "platform/net.h"
#include "voice/pa_stream.h"

namespace noru::voice {

namespace {

void listen_thread(const std::string& ip, uint16_t port,
                   const std::shared_ptr<std::atomic<bool>>& running) {
    try {
        std::string err;
        platform::TcpSocket sock = platform::TcpSocket::connect(ip, port, 0, &err);
        if (!sock.valid()) throw std::runtime_error(err.empty() ? "connect failed" : err);
        AudioLibrary lib;
        AudioStream out(AudioStream::Direction::output, LISTEN_RATE, LISTEN_FRAMES);
        noru::out("🔊 Đang nghe trình diễn...");
        char buf[1024];
        while (*running) {
            const long n = sock.recv_some(buf, sizeof buf, &err);
            if (n == 0) break;
            if (n < 0) throw std::runtime_error(err);
            out.write(buf, static_cast<size_t>(n));
        }
        out.close();
        lib.terminate();
        sock.close();
        noru::out("🛑 Đã dừng nghe trình diễn.");
    } catch (const std::exception& e) {
        noru::out(std::string("❌ Lỗi khi nghe trình diễn: ") + e.what());
    }
}

}  // namespace

Listener::Listener(std::string server_ip, uint16_t port) : ip_(std::move(server_ip)), port_(port) {}

Listener::~Listener() {
    thread_.detach();
}

void Listener::start() {
    if (running()) return;
    running_ = std::make_shared<std::atomic<bool>>(true);
    thread_ = VoiceThread([ip = ip_, port = port_, r = running_] { listen_thread(ip, port, r); });
}

void Listener::stop() {
    if (running_) *running_ = false;
}

bool Listener::thread_ended(std::chrono::milliseconds wait) {
    return thread_.join_within(wait);
}

}  // namespace noru::voice
