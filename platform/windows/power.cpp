#include "platform/power.h"

#include <windows.h>

#include <vector>

#include "platform/process.h"
#include "platform/system_info.h"
#include "win_text.h"

namespace noru::platform {

// The values the reboot is documented with.
static_assert(TOKEN_ADJUST_PRIVILEGES == 32 && TOKEN_QUERY == 8, "token access rights");
static_assert(SE_PRIVILEGE_ENABLED == 2, "privilege attribute");
static_assert(kRebootFlags == (EWX_REBOOT | EWX_FORCEIFHUNG), "reboot flags");

namespace {

// Started without a window, waited for; true when it exited with 0. A program that hangs is
// given a minute and then ended, and counts as failed.
bool exits_zero(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.args = args;
    o.in = Stdio::null();
    o.out = Stdio::null();
    o.err = Stdio::null();
    auto p = Process::start(o);
    if (!p) return false;
    int code = -1;
    if (!p->wait_for(60000, &code)) {
        p->kill();
        p->wait_for(5000);
        return false;
    }
    return code == 0;
}

bool shutdown_luid(LUID* luid) {
    return LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", luid) != FALSE;
}

}  // namespace

std::string shutdown_program(const std::string& chosen) {
    return chosen.empty() ? system_program("shutdown.exe") : chosen;
}

bool start_power_off(std::string* err, const std::string& shutdown_exe) {
    return start_detached({shutdown_program(shutdown_exe), "/s", "/t", "0", "/f"}, true, err);
}

bool start_restart(std::string* err, const std::string& shutdown_exe) {
    return start_detached({shutdown_program(shutdown_exe), "/r", "/t", "0", "/f"}, true, err);
}

void run_shell_line(const std::string& line) {
    ProcessOptions o;
    o.args = {system_program("cmd.exe")};
    o.windows_command_tail = "/c " + line;
    o.in = Stdio::null();
    Process::start(o);
}

bool lock_workstation(std::string* err) {
    if (LockWorkStation()) return true;
    win::set_err(err, "LockWorkStation", GetLastError());
    return false;
}

bool enable_shutdown_privilege(std::string* err) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        win::set_err(err, "OpenProcessToken", GetLastError());
        return false;
    }
    LUID luid{};
    if (!shutdown_luid(&luid)) {
        win::set_err(err, "LookupPrivilegeValueW", GetLastError());
        CloseHandle(token);
        return false;
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid = luid;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds also when the token lacks the privilege; the last error tells.
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(token);
    if (!adjusted || code != ERROR_SUCCESS) {
        win::set_err(err, "AdjustTokenPrivileges", code);
        return false;
    }
    return true;
}

bool shutdown_privilege_enabled() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    LUID luid{};
    bool enabled = false;
    if (size && GetTokenInformation(token, TokenPrivileges, buf.data(), size, &size) &&
        shutdown_luid(&luid)) {
        const auto* tp = reinterpret_cast<const TOKEN_PRIVILEGES*>(buf.data());
        for (DWORD i = 0; i < tp->PrivilegeCount; ++i) {
            const LUID& l = tp->Privileges[i].Luid;
            if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
                enabled = (tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    CloseHandle(token);
    return enabled;
}

int force_reboot_now(const RebootTools& tools) {
    const std::string shutdown =
        tools.shutdown_exe.empty() ? system_program("shutdown.exe") : tools.shutdown_exe;
    const std::string powershell = tools.powershell.empty()
                                       ? system_program("WindowsPowerShell\\v1.0\\powershell.exe")
                                       : tools.powershell;
    if (exits_zero({shutdown, "/r", "/t", "0", "/f"})) return 1;
    if (exits_zero({powershell, "-NoProfile", "-Command", "Restart-Computer -Force"})) return 2;
    // The last resort asks the system directly; a token without the privilege still gets the
    // call, which then fails by itself.
    enable_shutdown_privilege();
    const bool done = tools.exit_windows ? tools.exit_windows(kRebootFlags, 0)
                                         : ExitWindowsEx(kRebootFlags, 0) != FALSE;
    return done ? 3 : 0;
}

}  // namespace noru::platform
