#pragma once
// Choosing the console at start-up and opening the control connection (with UUID failover).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/discovery.h"
#include "core/stop.h"
#include "platform/net.h"

namespace noru {

// What the server-choice dialog returns.
struct ServerChoice {
    std::string ip;
    uint16_t port = 0;
    std::string uuid;
    std::string name;
    bool remember = true;
};
using ChooseServerFn =
    std::function<std::optional<ServerChoice>(const std::vector<DiscoveryEntry>&)>;
using DiscoverFn = std::function<std::vector<DiscoveryEntry>(double timeout, int repeat)>;

// Timings and seams; the defaults are the product's. Tests shorten the waits and replace
// discovery, never the defaults.
struct ConnectParams {
    int connect_timeout_ms = 5000;
    int retry_wait_ms = 3000;  // after a failed attempt
    double discovery_timeout_sec = 2.0;
    int discovery_repeat = 2;
    DiscoverFn discover;         // empty: discover_servers
    StopSignal* stop = nullptr;  // when requested, the loops give up (invalid result)
    // Handshake text; empty function: build_handshake_block().
    std::function<std::string()> handshake;
    // A console that loses power never closes the connection; without probes the agent would
    // wait on it (and keep a class locked) until the system gives up, many minutes later.
    int keepalive_idle_s = 10;
    int keepalive_interval_s = 5;
    int keepalive_count = 3;
    int unacked_timeout_ms = 30000;
};

struct StartupPick {
    std::optional<std::string> ip;
    std::optional<uint16_t> port;
    bool from_dialog = false;
};
struct StartupParams {
    int attempts = 6;
    int empty_wait_ms = 2000;
    double discovery_timeout_sec = 2.0;
    int discovery_repeat = 2;
    DiscoverFn discover;
    StopSignal* stop = nullptr;
};

// The remembered console at once, else up to 6 discovery attempts, each with the dialog
// (`choose`) when something was found. A remembered choice is saved as preferred_server.
// Sets SERVER_IP / PORT when a console was picked.
StartupPick pick_server_startup(const ChooseServerFn& choose, const StartupParams& params = {});

// Connects within the limit, sends the handshake whole and prints the success lines.
// Invalid socket and `err` on failure (nothing printed here).
platform::TcpSocket try_connect(const std::string& ip, uint16_t port,
                                const ConnectParams& params = {}, std::string* err = nullptr);
// Retries for ever (UUID failover through discovery when preferred_server has a uuid);
// invalid only when params.stop was requested. `ip`/`port` out: the target that answered.
platform::TcpSocket connect_with_failover(std::string& ip, uint16_t& port,
                                          const ConnectParams& params = {});
// connect_with_failover(SERVER_IP, PORT); SERVER_IP / PORT from the peer; installed as
// CURRENT_SOCK. Null only when params.stop was requested.
ConnectionPtr connect_to_server(const ConnectParams& params = {});

}  // namespace noru
