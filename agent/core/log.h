#pragma once
// Diagnostics: whole UTF-8 lines on standard output, flushed at once (the watchdog captures
// them), and the lines of the client log (CLIENT_LOG).

#include <string>

namespace noru {

enum class LogLevel { debug, info, warning, error };
// "DEBUG", "INFO", "WARN", "ERROR".
const char* level_name(LogLevel level);

// The one log function. Every diagnostic line is `text` as the feature words it, written
// whole: on standard output as it is (tests and the watchdog read those texts), preceded by
// the prefix below when NORU_LOG_PREFIX=1; and, once CLIENT_LOG is set, appended to it as
// "[YYYY-MM-DD HH:MM:SS] " + LEVEL + " " + module + ": " + text. `to_stdout` false writes the
// client log only. Thread-safe; a failure of the client log is ignored.
void log_line(LogLevel level, const char* module, const std::string& text, bool to_stdout = true);
// The prefix of standard output's lines with NORU_LOG_PREFIX=1:
// "YYYY-MM-DD HH:MM:SS.mmm LEVEL module: ".
std::string log_prefix(LogLevel level, const char* module);

// An informational line of the agent on standard output (and the client log).
void out(const std::string& line);

// Sets the file that the client log appends to (CLIENT_LOG); empty disables it.
void set_client_log(const std::string& path);
const std::string& client_log();
// Appends "[YYYY-MM-DD HH:MM:SS] " + msg + LF to CLIENT_LOG only.
void log(const std::string& msg);

}  // namespace noru
