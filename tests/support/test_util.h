#pragma once
// Small helpers shared by the test binaries.

#include <chrono>
#include <functional>
#include <string>

namespace noru::test {

// Folder of the built binaries (agent, simulator, helper programs).
std::string bin_dir();
// Root of the source tree.
std::string source_dir();
// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // `name` (with "/" between folders) below the folder, in the system's own form.
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};
// Polls `cond` every 10 ms until it holds or `timeout` passes; returns its last value.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// This process's id as the machine's own process table knows it, for names that must differ
// between the tests running at once (network namespaces, sinks): under own_pids.sh the id of
// the namespace's outer process (NORU_OUTER_PID), since the ids inside repeat in every one.
std::string machine_pid_tag();

}  // namespace noru::test
