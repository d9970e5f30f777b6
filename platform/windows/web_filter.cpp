#include "platform/web_filter.h"

#include <windows.h>
#include <wininet.h>

#include "platform/registry.h"

namespace noru::platform {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Running programs reread the proxy setting only when told.
void notify_programs() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace

std::vector<std::vector<std::string>> web_block_rules() {
    return {};
}

std::vector<std::vector<std::string>> unmarked_web_block_rules() {
    return {};
}

bool web_block_rule_present(const std::vector<std::string>&) {
    return false;
}

void web_filter_system_on(const std::string& address, uint16_t port) {
    const auto hive = RegHive::current_user;
    if (reg_set_dword(hive, kInternetSettings, "ProxyEnable", 1, false, false).ok)
        reg_set_string(hive, kInternetSettings, "ProxyServer", address + ":" + std::to_string(port),
                       false, false);
    notify_programs();
}

void web_filter_system_off() {
    const auto hive = RegHive::current_user;
    reg_set_dword(hive, kInternetSettings, "ProxyEnable", 0, false, false);
    reg_delete_value(hive, kInternetSettings, "ProxyServer", false);
    notify_programs();
}

}  // namespace noru::platform
