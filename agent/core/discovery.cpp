#include "core/discovery.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "core/text.h"
#include "platform/net.h"

namespace noru {

namespace {

const char kMarker[] = "I_AM_SERVER;";
const char kRequest[] = "WHO_IS_SERVER?";

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer with an optional sign and blanks around it; 0 for anything else.
// Values beyond the range saturate (the order of priorities is kept).
long long parse_prio(const std::string& raw) {
    std::string s = trim(raw);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::string digits = s.substr(i);
    if (!all_digits(digits)) return 0;
    const long long lim = std::numeric_limits<long long>::max();
    long long v = 0;
    for (char c : digits) {
        int d = c - '0';
        if (v > (lim - d) / 10) return neg ? std::numeric_limits<long long>::min() : lim;
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

}  // namespace

std::optional<DiscoveryEntry> parse_discovery_reply(const std::string& bytes,
                                                    const std::string& source_ip) {
    if (!starts_with(bytes, kMarker)) return std::nullopt;
    std::vector<std::string> parts = split(trim(utf8_sanitize(bytes)), ';');
    DiscoveryEntry e;
    e.ip = (parts.size() > 1 && !parts[1].empty()) ? parts[1] : source_ip;
    e.port = DISCOVERY_PORT;
    if (parts.size() > 2 && all_digits(parts[2])) {
        // Digits that do not make a port cannot be connected to: not a usable reply.
        unsigned long v = 0;
        for (char c : parts[2]) {
            v = v * 10 + static_cast<unsigned long>(c - '0');
            if (v > 65535) return std::nullopt;
        }
        e.port = static_cast<uint16_t>(v);
    }
    e.name = "Server @" + e.ip;
    for (size_t i = 3; i < parts.size(); ++i) {
        const std::string& f = parts[i];
        size_t eq = f.find('=');
        if (eq == std::string::npos) continue;
        std::string key = f.substr(0, eq);
        std::string value = f.substr(eq + 1);
        if (key == "name") {
            std::string n = trim(value);
            if (!n.empty()) e.name = n;
        } else if (key == "uuid") {
            e.uuid = trim(value);
        } else if (key == "prio") {
            e.prio = parse_prio(value);
        }
    }
    return e;
}

void sort_entries(std::vector<DiscoveryEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DiscoveryEntry& a, const DiscoveryEntry& b) {
                         if (a.prio != b.prio) return a.prio > b.prio;
                         if (a.name != b.name) return a.name < b.name;
                         return a.ip < b.ip;
                     });
}

std::vector<DiscoveryEntry> discover_servers(double timeout, int repeat,
                                             const DiscoveryTarget& target) {
    using clock = std::chrono::steady_clock;
    std::map<std::pair<std::string, uint16_t>, DiscoveryEntry> table;
    for (int pass = 0; pass < repeat; ++pass) {
        platform::UdpSocket s = platform::UdpSocket::open();
        if (!s.valid()) continue;
        if (!s.set_broadcast(true)) continue;
        if (!s.send_to(target.address, target.port, kRequest, sizeof kRequest - 1)) continue;
        const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                            std::chrono::duration<double>(timeout));
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) break;
            char buf[DISCOVERY_MAX_REPLY];
            std::string from;
            long n = s.recv_from(buf, sizeof buf, static_cast<int>(left), &from);
            if (n < 0) break;  // time is up, or the socket failed: the pass ends
            auto e = parse_discovery_reply(std::string(buf, static_cast<size_t>(n)), from);
            if (!e) continue;
            table[{e->ip, e->port}] = *e;
        }
        s.close();
    }
    std::vector<DiscoveryEntry> out;
    out.reserve(table.size());
    for (auto& kv : table) out.push_back(kv.second);
    sort_entries(out);
    return out;
}

}  // namespace noru
