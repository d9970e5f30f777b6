#pragma once
// The system actions the console orders: power off, restart, lock and rename. They run on the
// control thread and only print what happened (the console gets no reply).

#include <string>

#include "platform/computer_name.h"
#include "platform/power.h"

namespace noru::system {

// What the actions hand to the platform layer: the system's programs and files by default.
// Tests replace them with stand-ins and scratch files before any action runs.
struct SystemTools {
    platform::RenameOptions rename;
    platform::RebootTools reboot;
};
void set_system_tools(const SystemTools& tools);
SystemTools system_tools();

// The immediate forced power-off / restart; a failure to start prints "shutdown error: " or
// "restart error: " with the reason.
void do_shutdown();
void do_restart();
// The bare words "shutdown" and "restart": the shell lines "shutdown /s /t 1" and
// "shutdown /r /t 1", neither waited for nor checked.
void shell_shutdown();
void shell_restart();
// Locks the workstation; a failure prints "lock error: " with the reason.
void lock_workstation();
// The rename command: the name rule, the rename, its printed lines, and the reboot when one
// was asked for and the rename succeeded.
void rename_computer(const std::string& name, bool reboot);

}  // namespace noru::system
