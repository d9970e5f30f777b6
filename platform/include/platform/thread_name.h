#pragma once
// A name for the calling thread, as debuggers and the system's process tools show it.

#include <string>

namespace noru::platform {

// Linux: the first 15 bytes (the kernel's limit); Windows: SetThreadDescription where the
// system has it (Windows 10 1607 and later). Failures are ignored.
void set_current_thread_name(const std::string& name);

}  // namespace noru::platform
