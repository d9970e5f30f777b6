#pragma once
// What the platform tests share: the helper program and small text utilities.

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace noru::test {

// Full path of the helper program noru_pchild (beside the test binary).
std::string child_path();
// Options that start the helper program with `ops` (see noru_pchild.cpp).
platform::ProcessOptions child_options(const std::vector<std::string>& ops);
// Starts `args` with standard input on the null device and standard output as a pipe.
std::unique_ptr<platform::Process> start_piped(const std::vector<std::string>& args);
// Text without carriage returns (standard streams of Windows programs are in text mode).
std::string no_cr(std::string s);
// Reads one line (without its end) from the child's standard output; empty at the end.
std::string read_line(platform::Process& p);
// A name part that no other test run uses at the same time.
std::string unique_name(const std::string& prefix);
// Copies the helper program at `helper` into `dir` as `stem` (with ".exe" where the helper
// has it), so that it runs under that image name; returns the copy's full path.
std::string helper_copy(const std::string& helper, const std::string& dir, const std::string& stem);

}  // namespace noru::test
