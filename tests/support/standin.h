#pragma once
// Stand-ins for the system programs that would power off, restart, lock or rename the machine
// running the tests: one folder holding the stand-in tool (standin_tool.cpp) under each name,
// put first on the search path for the life of the object, and the records of their runs.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

// Stops the test unless every stand-in shadows its real program.
#define REQUIRE_STANDINS(s)                        \
    do {                                           \
        std::string why_;                          \
        ASSERT_TRUE((s).shadowing(&why_)) << why_; \
    } while (0)

namespace noru::test {

struct StandInRun {
    std::string name;                        // as it ran, lower case, without ".exe"
    std::vector<std::string> args;           // without the program itself
    std::string raw;                         // Windows: the whole command line
    std::map<std::string, std::string> env;  // the variables asked for with show_env
};

class StandIns {
  public:
    // Puts the stand-in under every name (".exe" added on Windows) first on PATH, and sets
    // NORU_STANDIN_LOG for the children. The previous PATH and variables come back at the end.
    explicit StandIns(const std::vector<std::string>& names);
    ~StandIns();
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // True when every name now resolves on the search path to its stand-in (and so no real
    // program can be reached by it); `why` names the first that does not.
    bool shadowing(std::string* why = nullptr) const;
    // Full path of the stand-in for `name`.
    std::string path(const std::string& name) const;
    const std::string& dir() const { return dir_.path(); }

    // Sets a variable for the children (kept until the end of the object).
    void set_env(const std::string& var, const std::optional<std::string>& value);
    void exit_code(const std::string& name, int code);
    // The stand-in under `name` takes `ms` milliseconds before it ends.
    void delay(const std::string& name, int ms);
    void prints(const std::string& name, const std::string& out, const std::string& err = "");
    void show_env(const std::string& vars);

    std::vector<StandInRun> runs() const;
    std::vector<StandInRun> runs_of(const std::string& name) const;
    // Waits until at least `count` runs are recorded (started programs are not waited for by
    // the code under test); the runs so far.
    std::vector<StandInRun> wait_runs(size_t count, int timeout_ms = 10000) const;
    void clear_runs();
    // Exactly one run recorded within the wait, of `name` with `args`, and no other within a
    // moment more.
    testing::AssertionResult ran_once(const std::string& name, const std::vector<std::string>& args,
                                      int timeout_ms = 10000) const;

  private:
    TempDir dir_;
    std::vector<std::string> names_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace noru::test
