#pragma once
// Diagnostics: whole UTF-8 lines on standard output, flushed at once (the watchdog captures
// them), and log() lines appended to CLIENT_LOG.

#include <string>

namespace noru {

// Writes `line` + LF to standard output in one write, then flushes. Thread-safe.
void out(const std::string& line);

// Sets the file that log() appends to (CLIENT_LOG); empty disables log().
void set_client_log(const std::string& path);
const std::string& client_log();
// Appends "[YYYY-MM-DD HH:MM:SS] " + msg + LF to CLIENT_LOG; every failure is ignored.
void log(const std::string& msg);

}  // namespace noru
