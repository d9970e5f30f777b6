// Choosing the proxy of a web address from the user's setting (see platform/proxy.h).
#include "platform/proxy.h"

#include <vector>

namespace noru::platform {
namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> split_any(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (std::string(seps).find(c) != std::string::npos) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// "*" any run of characters, nothing else special (the setting's own wildcard).
bool star_match(const std::string& pat, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = ++p;
            mark = t;
        } else if (p < pat.size() && pat[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

struct Target {
    std::string scheme, host;
};

Target parse(const std::string& url) {
    Target t;
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return t;
    t.scheme = lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        t.host = lower(rest.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        t.host = lower(rest.substr(0, rest.find(':')));
    }
    return t;
}

bool loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool bypassed(const std::string& bypass, const std::string& host) {
    for (const std::string& e : split_any(lower(bypass), "; \t\r\n")) {
        if (e == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return true;
            continue;
        }
        // An entry may carry a scheme ("http://host"); the host part decides.
        std::string pat = e;
        const size_t sep = pat.find("://");
        if (sep != std::string::npos) pat = pat.substr(sep + 3);
        if (star_match(pat, host)) return true;
    }
    return false;
}

}  // namespace

std::string proxy_for_url(const UserProxyConfig& config, const std::string& url) {
    const Target t = parse(url);
    if (t.host.empty() || loopback(t.host) || bypassed(config.bypass, t.host)) return {};
    if (config.proxy.find('=') == std::string::npos) {
        const auto all = split_any(config.proxy, "; \t");
        return all.empty() ? std::string() : all.front();
    }
    std::string http, https;
    for (const std::string& entry : split_any(config.proxy, "; \t")) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string scheme = lower(entry.substr(0, eq));
        const std::string where = entry.substr(eq + 1);
        if (scheme == "http" && http.empty()) http = where;
        if (scheme == "https" && https.empty()) https = where;
    }
    if (t.scheme == "https") return https.empty() ? http : https;
    return http;
}

}  // namespace noru::platform
