#include "platform/web_filter.h"

#include <windows.h>
#include <wininet.h>

#include <mutex>
#include <optional>

#include "platform/registry.h"
#include "win_text.h"

namespace noru::platform {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Running programs reread the proxy setting only when told.
void notify_programs() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

// The default connection's own proxy option, which current browsers read besides the two
// registry values.
struct PerConnection {
    DWORD flags = PROXY_TYPE_DIRECT;
    std::wstring server, bypass, autoconfig;
};

std::optional<PerConnection> read_per_connection() {
    INTERNET_PER_CONN_OPTIONW opts[4] = {};
    opts[0].dwOption = INTERNET_PER_CONN_FLAGS;
    opts[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    opts[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    opts[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;  // the default connection (LAN)
    list.dwOptionCount = 4;
    list.pOptions = opts;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return std::nullopt;
    PerConnection p;
    p.flags = opts[0].Value.dwValue;
    for (int i = 1; i < 4; ++i) {
        LPWSTR s = opts[i].Value.pszValue;
        std::wstring v = s ? std::wstring(s) : std::wstring();
        if (s) GlobalFree(s);
        (i == 1 ? p.server : i == 2 ? p.bypass : p.autoconfig) = v;
    }
    return p;
}

bool write_per_connection(const PerConnection& p) {
    PerConnection copy = p;  // the option takes writable strings
    INTERNET_PER_CONN_OPTIONW opts[4] = {};
    opts[0].dwOption = INTERNET_PER_CONN_FLAGS;
    opts[0].Value.dwValue = copy.flags;
    opts[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    opts[1].Value.pszValue = copy.server.empty() ? nullptr : copy.server.data();
    opts[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    opts[2].Value.pszValue = copy.bypass.empty() ? nullptr : copy.bypass.data();
    opts[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    opts[3].Value.pszValue = copy.autoconfig.empty() ? nullptr : copy.autoconfig.data();
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
    list.pOptions = opts;
    return InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list) !=
           FALSE;
}

// The value before the filter's, put back at "off". Only this process's filter sets it.
std::mutex g_mu;
std::optional<PerConnection> g_saved;  // under g_mu

bool points_at(const std::wstring& server, const std::string& ours) {
    return !server.empty() && win::narrow(server) == ours;
}

}  // namespace

std::vector<std::vector<std::string>> web_block_rules() {
    return {};
}

bool web_block_rule_present(const std::vector<std::string>&) {
    return false;
}

void web_filter_system_on(const std::string& address, uint16_t port) {
    const auto hive = RegHive::current_user;
    const std::string ours = address + ":" + std::to_string(port);
    if (reg_set_dword(hive, kInternetSettings, "ProxyEnable", 1, false, false).ok)
        reg_set_string(hive, kInternetSettings, "ProxyServer", ours, false, false);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto before = read_per_connection();
        // Our own value (left by an earlier filter) is not what "off" should bring back.
        if (before && !g_saved && !points_at(before->server, ours)) g_saved = before;
        PerConnection p;
        p.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
        p.server = win::widen(ours);
        p.bypass = L"<local>";
        write_per_connection(p);
    }
    notify_programs();
}

void web_filter_system_off() {
    const auto hive = RegHive::current_user;
    reg_set_dword(hive, kInternetSettings, "ProxyEnable", 0, false, false);
    reg_delete_value(hive, kInternetSettings, "ProxyServer", false);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (g_saved) {
            write_per_connection(*g_saved);
            g_saved.reset();
        } else if (auto now = read_per_connection(); now && (now->flags & PROXY_TYPE_PROXY)) {
            // Nothing of ours to bring back: "off" means no proxy on this connection.
            now->flags &= ~static_cast<DWORD>(PROXY_TYPE_PROXY);
            write_per_connection(*now);
        }
    }
    notify_programs();
}

bool web_filter_clear_dangling(const std::string& address, uint16_t port) {
    const auto hive = RegHive::current_user;
    const std::string ours = address + ":" + std::to_string(port);
    bool cleared = false;
    if (reg_get_string(hive, kInternetSettings, "ProxyServer", false) == ours) {
        reg_set_dword(hive, kInternetSettings, "ProxyEnable", 0, false, false);
        reg_delete_value(hive, kInternetSettings, "ProxyServer", false);
        cleared = true;
    }
    if (auto now = read_per_connection(); now && points_at(now->server, ours)) {
        PerConnection direct;  // what it was before is not known any more
        write_per_connection(direct);
        cleared = true;
    }
    if (cleared) notify_programs();
    return cleared;
}

}  // namespace noru::platform
