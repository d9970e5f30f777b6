#pragma once
// The internet filter: a filtering HTTP proxy on the loopback interface and the system setting
// that sends the desktop's web traffic through it.

#include <atomic>
#include <cstdint>
#include <functional>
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
// The answer to a client beyond kMaxProxyClients, which is then closed.
inline constexpr char kBusyResponse[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length:0\r\n\r\n";
// Client connections served at once. A browser keeps a few dozen; the bound keeps a flood
// (a page or a local program opening connections without end) from using up the agent's
// threads and descriptors, which its locks and transfers need.
inline constexpr int kMaxProxyClients = 256;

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

// Where a request may go. A target that is the proxy itself (a loopback or unspecified
// address at the proxy's port) would make it forward to itself without end, and an empty
// host would mean 0.0.0.0, which reaches this computer's own services: both are refused like
// a filtered host.
struct ProxyTarget {
    enum class Verdict {
        refuse,       // the refusal response
        unreachable,  // the name does not resolve: no upstream (a promised tunnel just closes)
        connect       // connect to `address`
    };
    Verdict verdict = Verdict::refuse;
    std::string address;  // dotted IPv4, resolved once so that the check and the connect agree
};
// `resolve` turns a name into an address (false: it does not resolve); the proxy passes the
// system's resolver, the tests and the fuzzer one of their own.
ProxyTarget choose_proxy_target(
    const ProxyRequest& req, const std::vector<std::string>& allow,
    const std::vector<std::string>& block, uint16_t proxy_port,
    const std::function<bool(const std::string&, std::string*)>& resolve);
// Whether a dotted IPv4 address is this computer seen from itself (127.0.0.0/8, 0.0.0.0/8).
bool local_ipv4(const std::string& address);

// One running proxy. The listener thread is joined by stop(); each client connection has a
// thread of its own, which ends with its connection (an idle relay at its next idle second
// after stop()).
class FilterProxy {
  public:
    FilterProxy(std::vector<std::string> allow, std::vector<std::string> block, uint16_t port,
                int max_clients = kMaxProxyClients);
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
    // Client connections being served now.
    int clients() const;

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
