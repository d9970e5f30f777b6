#include "platform/web_filter.h"

#include <mutex>
#include <optional>

#include <unistd.h>

#include "platform/process.h"

namespace noru::platform {

namespace {

// A rule removal that keeps failing while the rule is still found must not spin for ever.
constexpr int kMaxRemovals = 64;

int run_quiet(std::vector<std::string> args, std::string* out = nullptr) {
    ProcessOptions o;
    o.args = std::move(args);
    o.err = Stdio::null();
    std::string text;
    int code = -1;
    if (!run_capture_with(o, &text, &code, 15000)) return -1;
    if (out) *out = text;
    return code;
}

int iptables(const std::string& op, const std::vector<std::string>& rule) {
    std::vector<std::string> args;
    if (::geteuid() != 0) args = {"sudo", "-n"};
    args.insert(args.end(), {"iptables", op, "OUTPUT"});
    if (op == "-I") args.push_back("1");
    args.insert(args.end(), rule.begin(), rule.end());
    return run_quiet(args);
}

// GNOME's proxy setting: what it was before the filter took it over.
struct DesktopProxy {
    std::string mode, http_host, http_port, https_host, https_port;
};
std::mutex g_mu;
std::optional<DesktopProxy> g_saved;

bool gsettings_get(const std::string& schema, const std::string& key, std::string* value) {
    std::string out;
    if (run_quiet({"gsettings", "get", schema, key}, &out) != 0) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    *value = out;
    return true;
}

void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    run_quiet({"gsettings", "set", schema, key, value});
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Values as gsettings prints them ("'manual'", "18081") go back in that form.
void desktop_proxy_set(const DesktopProxy& p) {
    gsettings_set("org.gnome.system.proxy.http", "host", p.http_host);
    gsettings_set("org.gnome.system.proxy.http", "port", p.http_port);
    gsettings_set("org.gnome.system.proxy.https", "host", p.https_host);
    gsettings_set("org.gnome.system.proxy.https", "port", p.https_port);
    gsettings_set("org.gnome.system.proxy", "mode", p.mode);
}

std::optional<DesktopProxy> desktop_proxy_get() {
    if (find_in_path("gsettings").empty()) return std::nullopt;
    DesktopProxy p;
    if (!gsettings_get("org.gnome.system.proxy", "mode", &p.mode) ||
        !gsettings_get("org.gnome.system.proxy.http", "host", &p.http_host) ||
        !gsettings_get("org.gnome.system.proxy.http", "port", &p.http_port) ||
        !gsettings_get("org.gnome.system.proxy.https", "host", &p.https_host) ||
        !gsettings_get("org.gnome.system.proxy.https", "port", &p.https_port))
        return std::nullopt;
    return p;
}

}  // namespace

std::vector<std::vector<std::string>> web_block_rules() {
    // The proxy's marked upstream connections pass; every other web connection is refused.
    const std::vector<std::string> unmarked = {"-m", "mark", "!", "--mark",
                                               std::to_string(kProxyUpstreamMark)};
    std::vector<std::vector<std::string>> rules = {{"-p", "tcp", "--dport", "80"},
                                                   {"-p", "tcp", "--dport", "443"},
                                                   {"-p", "udp", "--dport", "443"}};
    for (auto& r : rules) {
        r.insert(r.end(), unmarked.begin(), unmarked.end());
        r.insert(r.end(), {"-j", "REJECT"});
    }
    return rules;
}

bool web_block_rule_present(const std::vector<std::string>& rule) {
    if (find_in_path("iptables").empty()) return false;
    return iptables("-C", rule) == 0;
}

void web_filter_system_on(const std::string& address, uint16_t port) {
    for (const auto& rule : web_block_rules())
        if (!web_block_rule_present(rule)) iptables("-I", rule);

    std::lock_guard<std::mutex> lock(g_mu);
    auto now = desktop_proxy_get();
    if (!now) return;
    const DesktopProxy ours = {"'manual'", quoted(address), std::to_string(port), quoted(address),
                               std::to_string(port)};
    // A second "on" keeps what the student had before the first one.
    if (!g_saved && now->http_host != ours.http_host) g_saved = now;
    desktop_proxy_set(ours);
}

void web_filter_system_off() {
    for (const auto& rule : web_block_rules())
        for (int i = 0; i < kMaxRemovals && web_block_rule_present(rule); ++i) iptables("-D", rule);

    std::lock_guard<std::mutex> lock(g_mu);
    auto now = desktop_proxy_get();
    if (!now) return;
    if (g_saved) {
        desktop_proxy_set(*g_saved);
        g_saved.reset();
    } else if (now->mode == "'manual'" && now->http_host == "'127.0.0.1'") {
        // Left by an agent that has ended since: switch it off rather than leave a dead proxy.
        gsettings_set("org.gnome.system.proxy", "mode", "'none'");
    }
}

bool web_filter_clear_dangling(const std::string&, uint16_t) {
    return false;
}

}  // namespace noru::platform
