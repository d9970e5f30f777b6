#pragma once
// Shared by the media tests: running a command row as the control thread would, generated
// clips, and counting the processes of the table.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/agent_context.h"
#include "core/command.h"
#include "platform/process.h"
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

namespace noru::test {

// A link to an installed program under another name, so that the machine's other tests,
// which end ffmpeg and ffplay processes by name, leave this test's copies alone. The name
// stays short (the kernel keeps 15 bytes of it). Empty when the program is not installed.
std::string renamed_program(const std::string& dir, const std::string& program,
                            const std::string& new_name);

// Titles of the X server's windows (xwininfo -root -tree), one per named window.
std::vector<std::string> x_window_titles();
bool x_window_titled(const std::string& title);

// A test pattern multicast by ffmpeg (H.264 in MPEG-TS) to udp://group:port, TTL 1; ended
// with the object.
class PatternSender {
  public:
    // `ffmpeg`: the program to run (a renamed link, say).
    PatternSender(const std::string& ffmpeg, const std::string& group, int port);
    ~PatternSender();
    bool running();

  private:
    std::unique_ptr<platform::Process> p_;
};

}  // namespace noru::test
