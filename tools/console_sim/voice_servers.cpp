#include "voice_servers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace noru::sim {

namespace {

constexpr size_t kFrame = 640;  // 20 ms of 16 kHz mono
constexpr long kMaxToneMs = 60000;

int16_t sample(const std::string& s, size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(s[2 * i]) |
                                                      (static_cast<uint8_t>(s[2 * i + 1]) << 8)));
}

void put(std::string& s, size_t i, int v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    s[2 * i] = static_cast<char>(u & 0xff);
    s[2 * i + 1] = static_cast<char>(u >> 8);
}

}  // namespace

std::string tone_pcm(int hz, int rate, long n) {
    std::string b(static_cast<size_t>(std::max(0L, n)) * 2, '\0');
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < b.size() / 2; ++i)
        put(b, i, static_cast<int>(16000 * std::sin(2 * pi * hz * static_cast<double>(i) / rate)));
    return b;
}

bool PcmServer::start(const std::string& address, uint16_t port, const std::string& record_path) {
    record_path_ = record_path;
    return threads_.start(address, port, emit_, tag(),
                          [this](platform::TcpSocket& s) { serve(s); });
}

void PcmServer::stop() {
    threads_.stop();
}

void PcmServer::serve(platform::TcpSocket& s) {
    int id;
    {
        std::lock_guard<std::mutex> lk(m_);
        id = ++next_;
        peers_.push_back({id, &s});
    }
    const std::string n = std::to_string(id);
    emit_(tag() + "CONN " + n + " " + s.peer_address() + ":" + std::to_string(s.peer_port()));
    std::FILE* rec = kind_ == Kind::talk && !record_path_.empty()
                         ? std::fopen(record_path_.c_str(), "ab")
                         : nullptr;
    long total = 0, reported = 0;
    char buf[4096];
    for (;;) {
        const long got = s.recv_some(buf, sizeof buf);
        if (got <= 0) break;
        total += got;
        if (rec) {
            std::fwrite(buf, 1, static_cast<size_t>(got), rec);
            std::fflush(rec);
        }
        if (total - reported >= rate()) {  // half a second of 16-bit samples
            reported = total;
            emit_(tag() + "BYTES " + n + " " + std::to_string(total));
        }
    }
    if (rec) std::fclose(rec);
    {
        std::lock_guard<std::mutex> lk(m_);
        peers_.remove_if([&](const Peer& p) { return p.id == id; });
    }
    emit_(tag() + "CLOSED " + n + " " + std::to_string(total));
}

void PcmServer::tone(int hz, long ms) {
    ms = std::clamp(ms, 0L, kMaxToneMs);
    const std::string pcm = tone_pcm(hz, rate(), rate() * ms / 1000);
    std::lock_guard<std::mutex> lk(m_);
    if (peers_.empty()) emit_("ERROR no " + tag() + " connection");
    for (const Peer& p : peers_) {
        std::string err;
        if (p.sock->send_all(pcm, &err))
            emit_(tag() + "SENT " + std::to_string(p.id) + " " + std::to_string(pcm.size()));
        else
            emit_("ERROR " + tag() + " " + std::to_string(p.id) + " send " + err);
    }
}

bool GroupVoiceServer::start(const std::string& address, uint16_t port) {
    std::string err;
    sock_ = platform::UdpSocket::open(&err);
    if (!sock_.valid() || !sock_.bind(address, port, &err)) {
        emit_("ERROR group " + address + ":" + std::to_string(port) + " " + err);
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

void GroupVoiceServer::stop() {
    stopping_ = true;
    sock_.shutdown();
    if (thread_.joinable()) thread_.join();
    sock_.close();
}

void GroupVoiceServer::send_all(const std::string& datagram) {
    for (const auto& kv : members_)
        sock_.send_to(kv.second.address, kv.second.port, datagram.data(), datagram.size());
}

void GroupVoiceServer::loop() {
    char buf[4096];
    while (!stopping_) {
        std::string from;
        uint16_t from_port = 0;
        const long n = sock_.recv_from(buf, sizeof buf, 200, &from, &from_port);
        if (n == -2) continue;
        if (n < 0) break;
        const std::string key = from + ":" + std::to_string(from_port);
        std::lock_guard<std::mutex> lk(m_);
        Member& m = members_[key];
        if (m.frames == 0) {
            m.address = from;
            m.port = from_port;
            emit_("GROUPMEMBER " + key);
        }
        m.last.assign(buf, static_cast<size_t>(std::min<long>(n, kFrame)));
        m.last.resize(kFrame, '\0');
        if (++m.frames % 50 == 0) emit_("GROUPFRAMES " + key + " " + std::to_string(m.frames));
        // The mix: the members' latest frames averaged, as a classroom server blends voices.
        std::string mix(kFrame, '\0');
        for (size_t i = 0; i < kFrame / 2; ++i) {
            long sum = 0;
            for (const auto& kv : members_) sum += sample(kv.second.last, i);
            put(mix, i, static_cast<int>(sum / static_cast<long>(members_.size())));
        }
        send_all("__M__" + mix);
    }
}

void GroupVoiceServer::teacher_tone(int hz, long ms) {
    ms = std::clamp(ms, 0L, kMaxToneMs);
    const std::string pcm = tone_pcm(hz, 16000, 16000 * ms / 1000);
    long sent = 0;
    auto next = std::chrono::steady_clock::now();
    for (size_t off = 0; off + kFrame <= pcm.size(); off += kFrame) {
        {
            std::lock_guard<std::mutex> lk(m_);
            send_all("__T__" + pcm.substr(off, kFrame));
        }
        ++sent;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    emit_("GROUPTEACHER " + std::to_string(sent));
}

}  // namespace noru::sim
