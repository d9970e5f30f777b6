#include "platform/power.h"

#include "platform/process.h"
#include "platform/system_info.h"

namespace noru::platform {

bool start_power_off(std::string* err, const std::string&) {
    return start_detached({"systemctl", "poweroff", "-i"}, true, err);
}

bool start_restart(std::string* err, const std::string&) {
    return start_detached({"systemctl", "reboot", "-i"}, true, err);
}

void run_shell_line(const std::string& line) {
    start_detached({"/bin/sh", "-c", line}, false);
}

bool lock_workstation(std::string* err) {
    std::vector<std::string> args = {"loginctl", "lock-session"};
    if (auto id = env_get("XDG_SESSION_ID"); id && !id->empty()) args.push_back(*id);
    std::string output;
    int code = -1;
    if (!run_capture(args, &output, &code, 10000, err)) return false;
    if (code != 0) {
        if (err) *err = "loginctl lock-session: exit status " + std::to_string(code);
        return false;
    }
    return true;
}

int force_reboot_now(const RebootTools& tools) {
    return start_detached({tools.linux_shutdown, "-r", "now"}, true) ? 1 : 0;
}

bool enable_shutdown_privilege(std::string* err) {
    if (err) *err = "Windows only";
    return false;
}

bool shutdown_privilege_enabled() {
    return false;
}

}  // namespace noru::platform
