#include "system/system_actions.h"

#include <mutex>

#include "core/log.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru::system {

namespace {

// The shell line of the bare power commands. On Windows the program is named by its full path
// in the system folder: the interpreter would look in the working folder first.
std::string shutdown_line(const char* flag) {
    const std::string program = platform::system_program(platform::program_file_name("shutdown"));
    // A full path is quoted for the shell; the bare name stays as the console's line has it.
    const bool path = program.find_first_of("\\/") != std::string::npos;
    return (path ? "\"" + program + "\"" : program) + " " + flag + " /t 1";
}

std::mutex g_tools_mutex;
SystemTools g_tools;  // guarded by g_tools_mutex

}  // namespace

void set_system_tools(const SystemTools& tools) {
    std::lock_guard<std::mutex> lk(g_tools_mutex);
    g_tools = tools;
}

SystemTools system_tools() {
    std::lock_guard<std::mutex> lk(g_tools_mutex);
    return g_tools;
}

void do_shutdown() {
    std::string err;
    if (!platform::start_power_off(&err)) out("shutdown error: " + err);
}

void do_restart() {
    std::string err;
    if (!platform::start_restart(&err)) out("restart error: " + err);
}

void shell_shutdown() {
    platform::run_shell_line(shutdown_line("/s"));
}

void shell_restart() {
    platform::run_shell_line(shutdown_line("/r"));
}

void lock_workstation() {
    std::string err;
    if (!platform::lock_workstation(&err)) out("lock error: " + err);
}

void rename_computer(const std::string& name, bool reboot) {
    if (!platform::valid_computer_name(name)) {
        out("[rename] Tên máy KHÔNG hợp lệ: '" + name + "'");
        return;
    }
    const SystemTools tools = system_tools();
    const platform::RenameOutcome r = platform::rename_computer_system(name, reboot, tools.rename);
    if (!r.ok) {
        out("[rename] LỖI đổi tên: " + r.message);
        return;
    }
    out("[rename] Đã đổi tên máy thành '" + name + "'");
    // Also after a restart the Windows path may already have started: whichever comes first.
    if (reboot) platform::force_reboot_now(tools.reboot);
}

}  // namespace noru::system
