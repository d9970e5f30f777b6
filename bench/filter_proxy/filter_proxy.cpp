// filter_proxy: a large download from a loopback HTTP server through the filtering proxy and
// directly, in one run, with the ratio of the two rates; and the latency a small request gains
// through the proxy (median of many, each on a fresh connection as browsers do for new hosts).
//
//   filter_proxy [megabytes=200] [small_requests=500]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "restrictions/internet_filter.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pf = noru::platform;

// Answers "/big" with `big_bytes` and anything else with two bytes; one thread per connection.
class Origin {
  public:
    explicit Origin(size_t big_bytes)
        : big_(big_bytes), listener_(pf::TcpListener::listen("127.0.0.1", 0, 256, true)) {
        accept_ = std::thread([this] {
            for (;;) {
                auto s = listener_.accept(-1);
                if (!s.valid()) return;
                std::thread(&Origin::serve, this, std::move(s)).detach();
            }
        });
    }
    ~Origin() {
        listener_.close();
        accept_.join();
    }
    uint16_t port() const { return listener_.port(); }

  private:
    void serve(pf::TcpSocket s) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            const long n = s.recv_some(buf, sizeof buf);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
        }
        const bool big = req.find("/big ") != std::string::npos;
        const size_t len = big ? big_ : 2;
        s.send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(len) +
                   "\r\nConnection: close\r\n\r\n");
        std::string block(64 * 1024, 'x');
        for (size_t left = len; left > 0;) {
            const size_t n = std::min(left, block.size());
            if (!s.send_all(block.data(), n)) return;
            left -= n;
        }
        s.shutdown();
    }
    size_t big_;
    pf::TcpListener listener_;
    std::thread accept_;
};

// One GET on a fresh connection to `via` (the origin itself or the proxy); the body's size.
size_t get(uint16_t via, uint16_t origin, const std::string& path) {
    auto s = pf::TcpSocket::connect("127.0.0.1", via, 5000);
    if (!s.valid()) return 0;
    const std::string host = "127.0.0.1:" + std::to_string(origin);
    const std::string target = via == origin ? path : "http://" + host + path;
    s.send_all("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    std::vector<char> buf(256 * 1024);
    size_t total = 0;
    for (;;) {
        const long n = s.recv_some(buf.data(), buf.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

double rate_mb_s(uint16_t via, uint16_t origin, size_t bytes) {
    const auto t0 = Clock::now();
    const size_t got = get(via, origin, "/big");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got < bytes) {
        std::printf("filter_proxy: short download (%zu of %zu bytes)\n", got, bytes);
        std::exit(1);
    }
    return bytes / s / 1e6;
}

double median_ms(uint16_t via, uint16_t origin, int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (get(via, origin, "/small") == 0) {
            std::printf("filter_proxy: small request failed\n");
            std::exit(1);
        }
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + n / 2, t.end());
    return t[n / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int small = argc > 2 ? std::atoi(argv[2]) : 500;
    const size_t bytes = mb * 1000 * 1000;
    Origin origin(bytes);
    noru::restrictions::FilterProxy proxy({"127.0.0.1"}, {}, 0);
    std::string err;
    if (!proxy.start(&err)) {
        std::printf("filter_proxy: proxy did not start: %s\n", err.c_str());
        return 1;
    }
    // Warm both paths once, then alternate so that neither gets the quieter moment.
    get(origin.port(), origin.port(), "/small");
    get(proxy.port(), origin.port(), "/small");
    double direct = 0, proxied = 0;
    for (int round = 0; round < 2; ++round) {
        direct = std::max(direct, rate_mb_s(origin.port(), origin.port(), bytes));
        proxied = std::max(proxied, rate_mb_s(proxy.port(), origin.port(), bytes));
    }
    const double ratio = proxied / direct;
    std::printf(
        "download %zu MB: direct %.0f MB/s, through the proxy %.0f MB/s, ratio %.2f "
        "(target >= 0.90) %s\n",
        mb, direct, proxied, ratio, ratio >= 0.9 ? "OK" : "BELOW TARGET");
    const double d = median_ms(origin.port(), origin.port(), small);
    const double p = median_ms(proxy.port(), origin.port(), small);
    std::printf(
        "small request, median of %d: direct %.3f ms, through the proxy %.3f ms, added "
        "%.3f ms (target < 1 ms) %s\n",
        small, d, p, p - d, p - d < 1.0 ? "OK" : "ABOVE TARGET");
    proxy.stop();
    return 0;
}
