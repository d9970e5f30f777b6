#pragma once
// The internet filter: a filtering HTTP proxy on the loopback interface and the system setting
// that sends the desktop's web traffic through it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace noru::restrictions {

inline constexpr uint16_t kFilterPort = 18081;
inline constexpr char kFilterAddress[] = "127.0.0.1";
// Sent byte for byte; the missing blank after the colon is what clients have always got.
inline constexpr char kRefusalResponse[] = "HTTP/1.1 403 Forbidden\r\nContent-Length:0\r\n\r\n";
inline constexpr char kTunnelResponse[] = "HTTP/1.1 200 Connection established\r\n\r\n";

// Whether `host` may be reached: with an allow list only hosts holding one of its keywords,
// else with a block list only hosts holding none of its keywords, else every host. Keywords
// are expected in lower case; the host is compared in lower case.
bool allowed_host(const std::string& host, const std::vector<std::string>& allow,
                  const std::vector<std::string>& block);

// What the first chunk of a client asks for.
struct ProxyRequest {
    bool tunnel = false;  // CONNECT
    std::string host;     // the text the host test sees (plain HTTP: with its ":port")
    std::string name;     // where to connect
    int port = 0;         // -1 when the request's port number is not a number
};
ProxyRequest parse_proxy_request(const std::string& chunk);

// One running proxy. The listener thread is joined by stop(); each client connection has a
// thread of its own, which ends with its connection (an idle relay at its next idle second
// after stop()).
class FilterProxy {
  public:
    FilterProxy(std::vector<std::string> allow, std::vector<std::string> block, uint16_t port);
    ~FilterProxy();
    FilterProxy(const FilterProxy&) = delete;
    FilterProxy& operator=(const FilterProxy&) = delete;

    // Binds 127.0.0.1:port (0: any free port, then port() names it) and starts listening; false
    // (with the reason) when the port is taken: no listener runs then.
    bool start(std::string* err = nullptr);
    // Sets the stop flag and wakes the listener with a connection of its own; returns once
    // the listening socket is closed.
    void stop();
    uint16_t port() const { return port_; }

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    uint16_t port_;
    std::thread listener_;
};

// Keyword lists as the command brings them (arrays of strings; null counts as empty). Throws
// when a keyword is not a string, after the filter has been switched off.
void enable_filter(const nlohmann::json& allow, const nlohmann::json& block,
                   uint16_t port = kFilterPort);
void disable_filter();
// Whether a proxy runs (for the tests and the logs).
bool filter_running();
// At start-up: a per-user proxy setting that still points at this filter's address while no
// filter of this agent runs (a crash, a reboot or a restart left it) is cleared (Windows).
void clear_dangling_proxy();

}  // namespace noru::restrictions
