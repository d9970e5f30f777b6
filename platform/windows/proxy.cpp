// proxy (windows): the current user's proxy setting through WinHTTP.
#include "platform/proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "win_text.h"

namespace noru::platform {

std::optional<UserProxyConfig> user_proxy_config() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
    UserProxyConfig c;
    if (ie.lpszProxy) c.proxy = win::narrow(ie.lpszProxy);
    if (ie.lpszProxyBypass) c.bypass = win::narrow(ie.lpszProxyBypass);
    for (LPWSTR s : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
        if (s) GlobalFree(s);
    if (c.proxy.empty()) return std::nullopt;
    return c;
}

}  // namespace noru::platform
