#include "system/system_commands.h"

#include <stdexcept>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "system/system_actions.h"

namespace noru::system {

nlohmann::ordered_json describe(const UrlArgs& a) {
    return {{"url", a.url}};
}
nlohmann::ordered_json describe(const RenameComputerArgs& a) {
    return {{"name", a.name}, {"reboot", a.reboot}};
}

namespace {

UrlArgs parse_open_url(const std::string& cmd) {
    std::string url = trim(cmd.substr(std::string("open ").size()));
    if (starts_with(url, "http://"))
        url = "https://" + url.substr(7);
    else if (!starts_with(url, "https://"))
        url = "https://" + url;
    return {url};
}

RenameComputerArgs parse_rename_computer(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    RenameComputerArgs a;
    for (size_t i = 2; i < p.size(); ++i)
        if (lower_ascii(trim(p[i])) == "reboot=1") a.reboot = true;
    a.name = p.size() > 1 ? trim(p[1]) : std::string();
    return a;
}

void h_open_url(const std::string&, const UrlArgs& a, const CommandContext&) {
    std::string err;
    if (platform::open_url_in_browser(a.url, &err)) return;
    // A computer without the browser is told about and forgiven; any other failure ends the
    // connection, as the row's policy says.
    if (err == platform::kNoLinuxBrowser) {
        out(err);
        return;
    }
    throw std::runtime_error(err);
}

void h_shell_shutdown(const std::string&, const NoArgs&, const CommandContext&) {
    shell_shutdown();
}
void h_shell_restart(const std::string&, const NoArgs&, const CommandContext&) {
    shell_restart();
}
void h_lock(const std::string&, const NoArgs&, const CommandContext&) {
    lock_workstation();
}
void h_power_off(const std::string&, const NoArgs&, const CommandContext&) {
    do_shutdown();
}
void h_restart(const std::string&, const NoArgs&, const CommandContext&) {
    do_restart();
}
void h_rename(const std::string&, const RenameComputerArgs& a, const CommandContext&) {
    rename_computer(a.name, a.reboot);
}

void h_uninstall(const std::string&, const NoArgs&, const CommandContext& ctx) {
    emit ctx.agent.ui().uninstallClient();
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        // The bare words take the shell rows, before the power rows that also list them.
        define_command<NoArgs>("shell_shutdown", M::exact, {"shutdown"}, no_args, h_shell_shutdown,
                               F::ends),
        define_command<NoArgs>("shell_restart", M::exact, {"restart"}, no_args, h_shell_restart,
                               F::ends),
        define_command<UrlArgs>("open_url", M::prefix, {"open "}, parse_open_url, h_open_url,
                                F::ends),
        define_command<NoArgs>("lock_workstation", M::exact, {"lock"}, no_args, h_lock, F::ends),
        define_command<NoArgs>("power_off", M::exact,
                               {"__shutdown__", "__poweroff__", "__power_off__", "shutdown"},
                               no_args, h_power_off, F::caught),
        define_command<NoArgs>("restart", M::exact, {"__restart__", "__reboot__", "restart"},
                               no_args, h_restart, F::caught),
        define_command<RenameComputerArgs>("rename_computer", M::prefix, {"__rename_computer__|"},
                                           parse_rename_computer, h_rename, F::caught,
                                           "[rename] handler err:"),
        define_command<NoArgs>("uninstall_client", M::exact, {"UNINSTALL_CLIENT"}, no_args,
                               h_uninstall, F::ends),
    };
}

}  // namespace noru::system
