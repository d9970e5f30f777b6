#pragma once
// Child processes started from an argument list (never through a shell).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace noru::platform {

class Process;

struct Stdio {
    enum class Kind {
        inherit,
        null,         // the null device
        pipe,         // a pipe to this process (write_stdin / read_stdout / read_stderr)
        file,         // `path`, created or truncated
        append_file,  // `path`, created or appended
        from_stdout,  // stdin only: the standard output pipe of `source` (started with pipe)
    };
    Kind kind = Kind::inherit;
    std::string path;
    Process* source = nullptr;

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::null, {}, nullptr}; }
    static Stdio pipe() { return {Kind::pipe, {}, nullptr}; }
    static Stdio file(std::string p) { return {Kind::file, std::move(p), nullptr}; }
    static Stdio append_file(std::string p) { return {Kind::append_file, std::move(p), nullptr}; }
    static Stdio from_stdout(Process& p) { return {Kind::from_stdout, {}, &p}; }
};

struct ProcessOptions {
    // args[0] is the program: a path, or a bare name looked up on the search path.
    std::vector<std::string> args;
    // Added to (or replacing in) the parent's environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::string working_dir;  // empty: the parent's
    Stdio in = Stdio::inherit();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    bool err_to_out = false;    // stderr goes wherever stdout goes
    bool show_console = false;  // Windows: give the child a console window (default: none)
    bool new_process_group = false;
    // Windows: the command line after the program's name, taken as it is instead of args[1..]
    // (which must then be absent). For cmd.exe, which reads its line by rules of its own that
    // no quoting of single arguments can meet; the caller has checked every part it puts in.
    // Refused elsewhere.
    std::string windows_command_tail;
};

class Process {
  public:
    // nullptr on failure (program missing, bad redirection); `err` says why.
    static std::unique_ptr<Process> start(const ProcessOptions& opts, std::string* err = nullptr);
    virtual ~Process() = default;  // does not stop the child: its owner decides

    virtual uint32_t pid() const = 0;
    virtual bool running() = 0;
    // True when the child ended within timeout_ms (< 0: for ever); exit code through `code`
    // (ended by a signal: minus the signal number).
    virtual bool wait_for(int timeout_ms, int* code = nullptr) = 0;
    // Polite request (SIGTERM; on Windows WM_CLOSE to its windows, then nothing more).
    virtual void terminate() = 0;
    // Ends it at once (SIGKILL / TerminateProcess).
    virtual void kill() = 0;
    // terminate, wait up to wait_ms, then kill and reap.
    void terminate_then_kill(int wait_ms = 1000);

    virtual bool write_stdin(const void* data, size_t len, std::string* err = nullptr) = 0;
    bool write_stdin(const std::string& s, std::string* err = nullptr) {
        return write_stdin(s.data(), s.size(), err);
    }
    virtual void close_stdin() = 0;
    // > 0 bytes, 0 end of stream, -1 error / not a pipe.
    virtual long read_stdout(void* buf, size_t len) = 0;
    virtual long read_stderr(void* buf, size_t len) = 0;
    // Reads standard output (or error) to its end.
    std::string read_all_stdout();
    std::string read_all_stderr();
    // Native handle of the read end of the stdout pipe, given up by this object (for
    // Stdio::from_stdout). Implementation detail of the redirection; -1 when none.
    virtual intptr_t release_stdout_pipe() = 0;
};

// Full path of `name` on the search path (PATHEXT tried on Windows), or empty.
std::string find_in_path(const std::string& name);

// Runs to completion and captures standard output; exit code through `code`.
// Returns false when the program could not start or did not end within timeout_ms.
bool run_capture(const std::vector<std::string>& args, std::string* out, int* code,
                 int timeout_ms = 30000, std::string* err = nullptr);
// The same with every other option of `opts` (environment, working folder, standard error);
// standard output is the pipe that is read, and standard input the null device unless
// `opts.in` says otherwise.
bool run_capture_with(ProcessOptions opts, std::string* out, int* code, int timeout_ms = 30000,
                      std::string* err = nullptr);

// Starts a program that nobody waits for: it is never left a zombie of this process (Linux: it
// is handed to init) and has no console window (Windows). Standard input is the null device;
// standard output and error too when `quiet`. False with the reason when it could not start.
bool start_detached(const std::vector<std::string>& args, bool quiet, std::string* err = nullptr);

}  // namespace noru::platform
