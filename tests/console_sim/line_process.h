#pragma once
// A child process whose standard output is collected line by line, for tests that drive whole
// programs (the console simulator, the agent) and look at what they print.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace noru::test {

class LineProcess {
  public:
    // Starts args[0] with `env` added; standard error goes to the test's own (for failures).
    LineProcess(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {}, bool stdin_pipe = false);
    ~LineProcess();  // terminate, short wait, kill
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool started() const { return proc_ != nullptr; }
    const std::string& start_error() const { return start_err_; }
    platform::Process* proc() { return proc_.get(); }

    // The first line from index `from` on that satisfies `pred`; its index through `index`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds timeout, size_t from = 0,
                                         size_t* index = nullptr);
    // Same with "line starts with prefix".
    std::optional<std::string> wait_prefix(const std::string& prefix,
                                           std::chrono::milliseconds timeout, size_t from = 0,
                                           size_t* index = nullptr);
    std::vector<std::string> lines();
    size_t line_count();
    // All output so far, one line each, for failure messages.
    std::string dump();
    // True when the process ended within the timeout; its exit code through `code`.
    bool wait_exit(std::chrono::milliseconds timeout, int* code);
    void write_stdin(const std::string& data);
    // SIGTERM (terminate request), short wait, then kill.
    void stop();

  private:
    void reader();

    std::unique_ptr<platform::Process> proc_;
    std::string start_err_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
    bool exited_ = false;
    int exit_code_ = -1;
};

}  // namespace noru::test
