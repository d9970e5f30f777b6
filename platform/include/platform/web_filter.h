#pragma once
// The system side of the web filter: telling programs to go through the filtering proxy, and
// on Linux the firewall rules that refuse direct web connections.

#include <cstdint>
#include <string>
#include <vector>

namespace noru::platform {

// The firewall mark of the proxy's own upstream connections: the rules let them pass.
inline constexpr uint32_t kProxyUpstreamMark = 0x4e52;

// Windows: the user's Internet Settings (ProxyEnable = 1, ProxyServer = address:port), the
// default connection's per-connection proxy option (the same server, bypass "<local>"; the
// value before is kept for "off") and the two WinINet notifications. Linux: the firewall rules
// (added once each) and, where the desktop keeps a proxy setting of its own (GNOME's, through
// gsettings), that setting. Errors are ignored: a step that cannot be taken is left out.
void web_filter_system_on(const std::string& address, uint16_t port);
// Windows: ProxyEnable = 0, ProxyServer deleted, the per-connection option as it was before
// this process's "on" (else without its proxy), the notifications. Linux: every copy of the
// rules removed, and the desktop's proxy setting as it was before (or off).
void web_filter_system_off();

// A proxy setting left pointing at address:port by an agent that is gone (a crash, a reboot,
// an uninstall while the filter was on) leaves every browser without the web. Windows: when
// ProxyServer or the per-connection option names exactly address:port, the proxy is switched
// off there (ProxyEnable = 0, ProxyServer deleted; the connection direct) and programs are
// told; a school's own proxy is left alone. True when something was cleared. Elsewhere
// nothing (the firewall rules stay as the last command left them), false.
bool web_filter_clear_dangling(const std::string& address, uint16_t port);

// The firewall rules as iptables arguments after "OUTPUT", in the order they are added.
std::vector<std::vector<std::string>> web_block_rules();
// `iptables -C OUTPUT rule` (as root, else through sudo -n); false without iptables.
bool web_block_rule_present(const std::vector<std::string>& rule);

}  // namespace noru::platform
