#pragma once
// Finding teachers' consoles: "WHO_IS_SERVER?" to the limited broadcast address, UDP 9999.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noru {

constexpr uint16_t DISCOVERY_PORT = 9999;
constexpr size_t DISCOVERY_MAX_REPLY = 2048;

struct DiscoveryEntry {
    std::string ip;
    uint16_t port = 0;
    std::string name;  // default "Server @" + ip
    long long prio = 0;
    std::string uuid;  // empty: not announced

    bool operator==(const DiscoveryEntry& o) const {
        return ip == o.ip && port == o.port && name == o.name && prio == o.prio && uuid == o.uuid;
    }
};

// One reply datagram from `source_ip`: nothing when it does not begin with "I_AM_SERVER;"
// or cannot be parsed (a port field of digits beyond 65535).
std::optional<DiscoveryEntry> parse_discovery_reply(const std::string& bytes,
                                                    const std::string& source_ip);
// prio descending, then name, then ip (both as text).
void sort_entries(std::vector<DiscoveryEntry>& entries);

// Where the request goes; tests inside a network namespace may point it elsewhere.
struct DiscoveryTarget {
    std::string address = "255.255.255.255";
    uint16_t port = DISCOVERY_PORT;
};
// `repeat` passes of one request each, every pass waiting `timeout` seconds for replies;
// entries keyed by (ip, port), later replies replacing earlier ones; sorted.
std::vector<DiscoveryEntry> discover_servers(double timeout = 2.0, int repeat = 2,
                                             const DiscoveryTarget& target = {});

}  // namespace noru
