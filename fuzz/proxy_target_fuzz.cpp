// The filter proxy's first chunk through both of its steps, as a hostile page or local program
// sends it: the request is parsed and a target chosen (with a resolver that maps names to
// addresses, loopback and unspecified ones among them). Whatever the bytes, the proxy never
// connects to itself, to an empty host, to a filtered host or to a port that is no port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "restrictions/internet_filter.h"

namespace rs = noru::restrictions;

namespace {

bool fake_resolve(const std::string& name, std::string* address) {
    unsigned h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    if (h % 7 == 0) return false;  // does not resolve
    const unsigned kinds[] = {127, 0, 10, 192};
    *address = std::to_string(kinds[h % 4]) + "." + std::to_string((h >> 8) % 256) + "." +
               std::to_string((h >> 16) % 256) + "." + std::to_string(h >> 24);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string chunk(reinterpret_cast<const char*>(data) + 1, size - 1);
    const rs::ProxyRequest req = rs::parse_proxy_request(chunk);
    // Lists and the proxy's port vary with the first byte; half the time the proxy listens on
    // exactly the port asked for, so that the self test is reached.
    std::vector<std::string> allow, block;
    if (mode & 1) allow.push_back(mode & 2 ? "" : "a");
    if (mode & 4) block.push_back(mode & 8 ? "" : "e");
    const uint16_t proxy_port =
        (mode & 16) && req.port >= 0 ? static_cast<uint16_t>(req.port) : rs::kFilterPort;
    const rs::ProxyTarget t = rs::choose_proxy_target(req, allow, block, proxy_port, fake_resolve);
    using V = rs::ProxyTarget::Verdict;
    if (t.verdict != V::connect) {
        if (!t.address.empty()) std::abort();
        if (t.verdict == V::unreachable &&
            (!rs::allowed_host(req.host, allow, block) || req.name.empty()))
            std::abort();
        return 0;
    }
    if (!rs::allowed_host(req.host, allow, block) || req.name.empty()) std::abort();
    if (req.port < 0 || req.port > 65535) std::abort();
    std::string expected;
    if (!fake_resolve(req.name, &expected) || expected != t.address) std::abort();
    if (req.port == proxy_port && rs::local_ipv4(t.address)) std::abort();
    return 0;
}
