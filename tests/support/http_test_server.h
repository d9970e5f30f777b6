#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: each path answers as its route
// says, including the faults a download must survive (a body cut short of its Content-Length,
// a server that goes silent, error statuses). One thread per connection; every connection
// is closed after its answer.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"

namespace noru::test {

struct HttpRoute {
    HttpRoute(int status_code = 200, std::string body_bytes = {})
        : status(status_code), body(std::move(body_bytes)) {}

    int status = 200;
    std::string body;
    // Announced length: empty = the body's size; `send_length` false leaves the header out.
    std::optional<uint64_t> content_length;
    bool send_length = true;
    std::string extra_headers;  // whole lines, each ending in "\r\n"
    // Only this many bytes of the body are sent before the connection is closed.
    std::optional<size_t> close_after;
    // After this many bytes of the body the server stays silent for `stall_ms`.
    std::optional<size_t> stall_after;
    int stall_ms = 0;
    // The body (after any stall) one byte at a time, this many milliseconds apart: a slow
    // server whose every wait for data is short.
    int drip_ms = 0;
};

class HttpTestServer {
  public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool ok() const { return listener_.valid(); }
    uint16_t port() const { return listener_.port(); }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    // The answer for `path` (the request target before any "?"); unknown paths get 404.
    void route(const std::string& path, HttpRoute r);
    // The request targets received so far, in order.
    std::vector<std::string> requests();
    // The whole request heads (request line and header lines) received so far, in order.
    std::vector<std::string> request_heads();

  private:
    struct Conn {
        platform::TcpSocket sock;
        std::thread thread;
    };
    void accept_loop();
    void serve(platform::TcpSocket& s);

    platform::TcpListener listener_;
    std::thread accept_;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::map<std::string, HttpRoute> routes_;  // guarded by m_
    std::vector<std::string> requests_;        // guarded by m_
    std::vector<std::string> heads_;           // guarded by m_
    std::list<std::unique_ptr<Conn>> conns_;   // guarded by m_
};

// Deterministic bytes of any length (a different run for each variant), for bodies and files.
std::string filler_bytes(size_t n, unsigned variant = 1);

}  // namespace noru::test
