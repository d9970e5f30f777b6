// The filter proxy's first chunk (request line, CONNECT target, Host header): any bytes give a
// request, never a crash, and the host test holds its rules on whatever host comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "restrictions/internet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto r = noru::restrictions::parse_proxy_request(bytes);
    if (r.port < -1 || r.port > 65535) std::abort();
    // The request line is read as UTF-8 with undecodable bytes dropped.
    const std::string line = noru::utf8_sanitize(bytes.substr(0, bytes.find("\r\n")));
    if (r.tunnel != (line.compare(0, 8, "CONNECT ") == 0)) std::abort();
    // What the host test sees is where the connection goes (plain HTTP adds its ":port").
    if (r.host.compare(0, r.name.size(), r.name) != 0) std::abort();
    using noru::restrictions::allowed_host;
    if (!allowed_host(r.host, {}, {}) || !allowed_host(r.host, {""}, {}) ||
        allowed_host(r.host, {}, {""}))
        std::abort();
    std::string lowered = r.host;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!r.host.empty() &&
        (allowed_host(r.host, {}, {lowered}) || !allowed_host(r.host, {lowered}, {})))
        std::abort();
    return 0;
}
