#include "support/http_test_server.h"

#include <chrono>

namespace noru::test {

HttpTestServer::HttpTestServer() {
    listener_ = platform::TcpListener::listen("127.0.0.1", 0, 64, true);
    if (listener_.valid()) accept_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    stopping_ = true;
    listener_.close();
    if (accept_.joinable()) accept_.join();
    std::lock_guard<std::mutex> lk(m_);
    for (auto& c : conns_) c->sock.shutdown();
    for (auto& c : conns_)
        if (c->thread.joinable()) c->thread.join();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpTestServer::route(const std::string& path, HttpRoute r) {
    std::lock_guard<std::mutex> lk(m_);
    routes_[path] = std::move(r);
}

std::vector<std::string> HttpTestServer::request_heads() {
    std::lock_guard<std::mutex> lk(m_);
    return heads_;
}

std::vector<std::string> HttpTestServer::requests() {
    std::lock_guard<std::mutex> lk(m_);
    return requests_;
}

void HttpTestServer::accept_loop() {
    while (!stopping_) {
        platform::TcpSocket s = listener_.accept(-1);
        if (!s.valid()) {
            if (stopping_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->sock = std::move(s);
        Conn* raw = c.get();
        std::lock_guard<std::mutex> lk(m_);
        c->thread = std::thread([this, raw] { serve(raw->sock); });
        conns_.push_back(std::move(c));
    }
}

void HttpTestServer::serve(platform::TcpSocket& s) {
    s.set_recv_timeout(10000);
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) return;
        req.append(buf, static_cast<size_t>(n));
    }
    const std::string line = req.substr(0, req.find("\r\n"));
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    std::string target = a == std::string::npos || b == std::string::npos
                             ? std::string()
                             : line.substr(a + 1, b - a - 1);
    HttpRoute r;
    {
        std::lock_guard<std::mutex> lk(m_);
        requests_.push_back(target);
        heads_.push_back(req.substr(0, req.find("\r\n\r\n")));
        auto it = routes_.find(target.substr(0, target.find('?')));
        if (it != routes_.end()) {
            r = it->second;
        } else {
            r.status = 404;
            r.body = "not found";
        }
    }
    const char* reason = r.status == 200 ? "OK" : r.status == 404 ? "Not Found" : "Status";
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    if (r.send_length)
        head +=
            "Content-Length: " + std::to_string(r.content_length.value_or(r.body.size())) + "\r\n";
    head += r.extra_headers + "Connection: close\r\n\r\n";
    if (!s.send_all(head)) return;
    size_t end = r.body.size();
    if (r.close_after && *r.close_after < end) end = *r.close_after;
    size_t pos = 0;
    if (r.stall_after && *r.stall_after < end) {
        if (!s.send_all(r.body.data(), *r.stall_after)) return;
        pos = *r.stall_after;
        // Silent, but still there: ends early only when the server goes away.
        for (int waited = 0; waited < r.stall_ms && !stopping_; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (; r.drip_ms > 0 && pos < end && !stopping_; ++pos) {
        if (!s.send_all(r.body.data() + pos, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(r.drip_ms));
    }
    s.send_all(r.body.data() + pos, end - pos);
    s.shutdown();
}

std::string filler_bytes(size_t n, unsigned variant) {
    std::string out(n, '\0');
    uint32_t x = 2463534242u ^ (variant * 2654435761u);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

}  // namespace noru::test
