// One discovery reply datagram of any bytes (at most 2048, as received).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/discovery.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > noru::DISCOVERY_MAX_REPLY) size = noru::DISCOVERY_MAX_REPLY;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto e = noru::parse_discovery_reply(bytes, "10.0.0.7");
    if (!e) return 0;
    if (!noru::starts_with(bytes, "I_AM_SERVER;")) std::abort();
    if (e->ip.empty() || e->name.empty() || !noru::utf8_valid(e->name) ||
        !noru::utf8_valid(e->uuid))
        std::abort();
    std::vector<noru::DiscoveryEntry> v = {*e, *e};
    noru::sort_entries(v);
    return 0;
}
