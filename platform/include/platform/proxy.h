#pragma once
// The proxy the user's system settings name for a web address. Windows keeps a per-user
// setting (the one browsers use, and the one the agent's own web filter sets); programs that
// do not read it (libcurl reads only environment variables) would go around it.

#include <optional>
#include <string>

namespace noru::platform {

// The static part of the user's setting (WinHttpGetIEProxyConfigForCurrentUser): the proxy
// text ("host:port", or "http=host:port;https=host:port") and the bypass list ("<local>",
// host names with "*" wildcards, separated by ";" or blanks).
struct UserProxyConfig {
    std::string proxy;
    std::string bypass;
};

// Windows: the current user's setting, nullopt when it names no proxy (or cannot be read);
// when WinHTTP names none, the older registry values (ProxyEnable, ProxyServer, ProxyOverride).
// Elsewhere nullopt: the environment's variables are the setting there.
std::optional<UserProxyConfig> user_proxy_config();

// The proxy ("host:port") the setting gives for `url` (http or https), or empty to go direct:
// the entry for the URL's scheme (an "http=" entry for https when there is no "https=" one;
// a proxy text without "=" for every scheme), unless the host is in the bypass list.
// "<local>" bypasses host names without a dot; loopback names and addresses always go direct.
std::string proxy_for_url(const UserProxyConfig& config, const std::string& url);

}  // namespace noru::platform
