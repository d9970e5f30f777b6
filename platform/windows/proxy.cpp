// proxy (windows): the current user's proxy setting through WinHTTP.
#include "platform/proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/registry.h"
#include "win_text.h"

namespace noru::platform {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

}  // namespace

std::optional<UserProxyConfig> user_proxy_config() {
    UserProxyConfig c;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        if (ie.lpszProxy) c.proxy = win::narrow(ie.lpszProxy);
        if (ie.lpszProxyBypass) c.bypass = win::narrow(ie.lpszProxyBypass);
        for (LPWSTR s : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
            if (s) GlobalFree(s);
    }
    if (!c.proxy.empty()) return c;
    // The older values of the same setting, which some tools (and Wine) keep alone.
    const auto hive = RegHive::current_user;
    if (reg_get_dword(hive, kInternetSettings, "ProxyEnable", false).value_or(0) == 0)
        return std::nullopt;
    c.proxy = reg_get_string(hive, kInternetSettings, "ProxyServer", false).value_or("");
    c.bypass = reg_get_string(hive, kInternetSettings, "ProxyOverride", false).value_or("");
    if (c.proxy.empty()) return std::nullopt;
    return c;
}

}  // namespace noru::platform
