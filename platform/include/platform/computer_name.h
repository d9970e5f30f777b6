#pragma once
// Renaming the computer: Windows (domain check, administrator path, elevated path with its
// result file) and Linux (hostnamectl and the hosts file).

#include <functional>
#include <optional>
#include <string>

namespace noru::platform {

// 1 to 15 characters, each an ASCII letter, digit or hyphen, neither the first nor the last
// a hyphen, and not digits only. Only such a name reaches a program or a script here.
bool valid_computer_name(const std::string& name);

// A rename's result: the message is empty on success.
struct RenameOutcome {
    bool ok = false;
    std::string message;
};

// What the rename uses; the defaults are the system's. Tests point each at a stand-in or a
// scratch file: the real ones change the machine that runs them.
struct RenameOptions {
    // Linux.
    std::string hostnamectl = "hostnamectl";
    std::string hosts_file = "/etc/hosts";
    // Windows: PowerShell for the domain check and the administrator path; the program the
    // shell starts with the "runas" verb for the elevated path; WMIC and the command
    // interpreter of the administrator path's second try. Empty: the system's own, by full
    // path in the system folder (a bare name would be looked for in the working folder first).
    std::string powershell;
    std::string elevated_powershell;
    std::string cmd;
    std::string wmic;
    // Empty: C:\Windows\System32\shutdown.exe.
    std::string shutdown_exe;
    // The result file's folder; empty: "rename" in the agent's own folder, which the elevated
    // script creates and a student cannot (a folder under C:\ProgramData could be made by
    // any user beforehand, as a junction to where the elevated script then writes).
    std::string result_dir;
    int elevated_time_limit_s = 90;
    // Empty: IsUserAnAdmin.
    std::function<bool()> is_admin;
    // The current Unix time in whole seconds (the result file's name); empty: the clock.
    std::function<long long()> unix_time;
};

// The rename, with the name checked first (a name that breaks the rule is refused without
// running anything). Windows: a domain member is refused; an administrator renames through
// PowerShell (the name handed over in the environment, not in the script), then WMIC; anyone
// else through the elevated script and its result file, waiting up to elevated_time_limit_s.
// A requested reboot is started on Windows when the rename succeeded. Linux: hostnamectl
// set-hostname, then the hosts file's 127.0.1.1 entries (failures there are ignored); no
// reboot is started here.
RenameOutcome rename_computer_system(const std::string& name, bool reboot,
                                     const RenameOptions& opts = {});

// Windows: PowerShell reports the computer as part of a domain; false elsewhere and on any
// failure.
bool is_domain_joined(const RenameOptions& opts = {});

// Runs `script` in PowerShell with administrator rights (the shell's "runas" verb, which asks
// the user) and waits for `result_file`, checking once a second at most `time_limit_s` times.
// Fails with "Windows only" elsewhere.
RenameOutcome run_powershell_elevated_and_wait(const std::string& script,
                                               const std::string& result_file, int time_limit_s,
                                               const RenameOptions& opts = {});

// The pieces of the Windows path that need no Windows, so that every system's tests read them.

// The elevated script: stop on every error; create the result file's folder; remember the old
// name; try Rename-Computer; write {"ok", "msg"} as UTF-8 JSON to the result file; restart only
// when it succeeded and a reboot was asked for. One line, without double quotes, so that it
// can stand in double quotes on PowerShell's command line. Empty for a name that breaks the
// rule.
std::string elevated_rename_script(const std::string& name, const std::string& result_file,
                                   bool reboot);
// The result file's text, UTF-8 with or without a byte-order mark: nothing while it is not a
// JSON object yet (being written), else ok's truth and msg (empty when not a text).
std::optional<RenameOutcome> parse_rename_result(const std::string& bytes);
// A hosts file's text with the first name after every 127.0.1.1 entry (at the start of a line,
// followed by blanks) replaced by `name`; everything else as it was.
std::string hosts_with_name(const std::string& text, const std::string& name);

}  // namespace noru::platform
