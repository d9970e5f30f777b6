#pragma once
// Shared by the media tests: running a command row as the control thread would, generated
// clips, and counting the processes of the table.

#include <string>
#include <vector>

#include "core/agent_context.h"
#include "core/command.h"
#include "platform/process_table.h"

namespace noru::test {

// Runs the media row that takes `cmd` (parse, then handle); the handler's error escapes.
void run_media_command(const std::string& cmd);

// A short H.264 clip made by ffmpeg in `dir` (a test pattern, `seconds` long); empty on failure.
std::string make_clip(const std::string& dir, int seconds);

// Processes of the table that match.
std::vector<platform::ProcessInfo> processes_where(
    unsigned fields, const std::function<bool(const platform::ProcessInfo&)>& pred);
bool has_env(const platform::ProcessInfo& p, const std::string& var, const std::string& value);

}  // namespace noru::test
