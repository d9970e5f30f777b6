#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_fds.h"

extern char** environ;

namespace noru::platform {

namespace {

void set_err(std::string* err, const std::string& what) {
    if (err) *err = what;
}

std::string errno_text(const std::string& what, int e) {
    return what + ": " + std::strerror(e);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string search_path(const std::string& name, const char* path_var) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    std::string path = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(cand)) return cand;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Children whose Process object went away while they still ran: reaped on the next start, so
// that no zombie stays behind for long.
std::mutex g_orphans_mu;
std::vector<pid_t> g_orphans;

void reap_orphans() {
    std::lock_guard<std::mutex> lk(g_orphans_mu);
    g_orphans.erase(std::remove_if(g_orphans.begin(), g_orphans.end(),
                                   [](pid_t p) {
                                       int st;
                                       pid_t r = ::waitpid(p, &st, WNOHANG);
                                       return r == p || (r < 0 && errno == ECHILD);
                                   }),
                    g_orphans.end());
}

// A pipe write to a reader that is gone must fail with EPIPE, not end the process: SIGPIPE is
// blocked for this thread around the write and a signal that the write raised is consumed.
ssize_t write_no_sigpipe(int fd, const void* data, size_t len) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, data, len);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

class LinuxProcess final : public Process {
  public:
    LinuxProcess(pid_t pid, int in_fd, int out_fd, int err_fd)
        : pid_(pid), in_(in_fd), out_(out_fd), err_(err_fd) {}

    ~LinuxProcess() override {
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        std::lock_guard<std::mutex> lk(mu_);
        if (!reaped_ && !poll_locked()) {
            std::lock_guard<std::mutex> olk(g_orphans_mu);
            g_orphans.push_back(pid_);
        }
    }

    uint32_t pid() const override { return static_cast<uint32_t>(pid_); }

    bool running() override {
        std::lock_guard<std::mutex> lk(mu_);
        return !reaped_ && !poll_locked();
    }

    bool wait_for(int timeout_ms, int* code) override {
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
        int pidfd = -1;
        int sleep_ms = 1;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(mu_);
                if (reaped_ || poll_locked()) {
                    if (code) *code = code_;
                    if (pidfd >= 0) ::close(pidfd);
                    return true;
                }
                // A pidfd turns readable when the child ends: no busy polling.
                if (pidfd < 0 && !pidfd_tried_) {
                    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
                    if (pidfd < 0) pidfd_tried_ = true;  // old kernel: sleep and poll
                }
            }
            int wait = -1;
            if (timeout_ms >= 0) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now())
                        .count();
                if (left <= 0) break;
                wait = static_cast<int>(left);
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, wait);
            } else {
                int nap = wait < 0 ? sleep_ms : std::min(sleep_ms, wait);
                std::this_thread::sleep_for(std::chrono::milliseconds(nap));
                sleep_ms = std::min(sleep_ms * 2, 50);
            }
        }
        if (pidfd >= 0) ::close(pidfd);
        return false;
    }

    void terminate() override { signal(SIGTERM); }
    void kill() override { signal(SIGKILL); }

    bool write_stdin(const void* data, size_t len, std::string* err) override {
        std::lock_guard<std::mutex> lk(io_mu_);
        if (in_ < 0) {
            set_err(err, "standard input is not a pipe");
            return false;
        }
        auto* p = static_cast<const char*>(data);
        while (len > 0) {
            ssize_t n = write_no_sigpipe(in_, p, len);
            if (n < 0) {
                set_err(err, errno_text("write", errno));
                return false;
            }
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    void close_stdin() override {
        std::lock_guard<std::mutex> lk(io_mu_);
        close_fd(in_);
    }

    long read_stdout(void* buf, size_t len) override { return read_fd(out_, buf, len); }
    long read_stderr(void* buf, size_t len) override { return read_fd(err_, buf, len); }

    intptr_t release_stdout_pipe() override {
        int fd = out_;
        out_ = -1;
        return fd;
    }

  private:
    static long read_fd(int fd, void* buf, size_t len) {
        if (fd < 0) return -1;
        for (;;) {
            ssize_t n = ::read(fd, buf, len);
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -1;
        }
    }

    // Reaps without blocking; true when the child has ended. Caller holds mu_.
    bool poll_locked() {
        if (reaped_) return true;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &st, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            code_ = exit_code_of(st);
        } else if (r < 0 && errno == ECHILD) {
            // Someone else reaped it (a SIGCHLD handler set to ignore): it is gone.
            reaped_ = true;
            code_ = -1;
        }
        return reaped_;
    }

    void signal(int sig) {
        // Only while it is not reaped: afterwards the id may belong to another process.
        std::lock_guard<std::mutex> lk(mu_);
        if (!reaped_) ::kill(pid_, sig);
    }

    pid_t pid_;
    int in_, out_, err_;
    std::mutex mu_;
    std::mutex io_mu_;
    bool reaped_ = false;
    bool pidfd_tried_ = false;
    int code_ = -1;
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls run.
struct ChildPlan {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int fds[3] = {-1, -1, -1};  // what becomes 0, 1, 2 (-1: inherit)
    bool err_to_out = false;
    bool new_group = false;
    std::string cwd;
    int max_fd = 1024;
};

[[noreturn]] void child_exec(const ChildPlan& plan, char* const* argv, char* const* envp,
                             int report_fd) {
    auto fail = [&](int stage) {
        int msg[2] = {stage, errno};
        ssize_t ignored = ::write(report_fd, msg, sizeof msg);
        (void)ignored;
        ::_exit(127);
    };
    // The parent may have handlers or a blocked mask; a fresh program starts clean.
    detail::reset_signals_in_child();
    if (plan.new_group) ::setpgid(0, 0);
    // Move every source fd above 2 first so that dup2 onto 0..2 cannot clobber one still needed.
    int src[3];
    for (int i = 0; i < 3; ++i) {
        src[i] = plan.fds[i];
        if (src[i] >= 0 && src[i] <= 2) {
            src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 3);
            if (src[i] < 0) fail(1);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (src[i] >= 0 && ::dup2(src[i], i) < 0) fail(1);
    }
    if (plan.err_to_out && ::dup2(1, 2) < 0) fail(1);
    // Descriptors the parent inherited without close-on-exec must not reach the child either.
    detail::mark_cloexec_from(3, plan.max_fd);
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) fail(2);
    ::execve(plan.program.c_str(), argv, envp);
    fail(3);
    ::_exit(127);
}

int open_for(const Stdio& s, bool input, std::string* err) {
    int flags = O_CLOEXEC;
    switch (s.kind) {
        case Stdio::Kind::null:
            flags |= O_RDWR;
            break;
        case Stdio::Kind::file:
            flags |= input ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
            break;
        case Stdio::Kind::append_file:
            flags |= input ? O_RDONLY : (O_WRONLY | O_CREAT | O_APPEND);
            break;
        default:
            return -1;
    }
    const std::string path = s.kind == Stdio::Kind::null ? "/dev/null" : s.path;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) set_err(err, errno_text("open " + path, errno));
    return fd;
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessOptions& opts, std::string* err) {
    reap_orphans();
    if (opts.args.empty() || opts.args[0].empty()) {
        set_err(err, "no program given");
        return nullptr;
    }

    ChildPlan plan;
    plan.args = opts.args;
    plan.err_to_out = opts.err_to_out;
    plan.new_group = opts.new_process_group;
    plan.cwd = opts.working_dir;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        plan.max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));

    // The parent's environment with the extra entries added or replaced.
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(opts.extra_env.begin(), opts.extra_env.end(),
                                    [&](const auto& kv) { return kv.first == name; });
        if (!replaced) plan.env.push_back(std::move(entry));
    }
    const char* parent_path = ::getenv("PATH");
    std::string path_var = parent_path ? parent_path : "";
    bool has_path = parent_path != nullptr;
    for (const auto& kv : opts.extra_env) {
        if (kv.first.empty() || kv.first.find('=') != std::string::npos) {
            set_err(err, "bad environment variable name '" + kv.first + "'");
            return nullptr;
        }
        plan.env.push_back(kv.first + "=" + kv.second);
        if (kv.first == "PATH") {
            path_var = kv.second;
            has_path = true;
        }
    }

    // The program is looked up on the search path the child will have.
    plan.program = search_path(opts.args[0], has_path ? path_var.c_str() : nullptr);
    if (plan.program.empty()) {
        set_err(err, "program not found: " + opts.args[0]);
        return nullptr;
    }

    // Every fd made here is close-on-exec; the child gets only what dup2 puts on 0..2.
    int parent_end[3] = {-1, -1, -1};
    std::vector<int> to_close;  // the child's ends, closed in the parent after fork
    auto cleanup = [&] {
        for (int& fd : parent_end) close_fd(fd);
        for (int fd : to_close) ::close(fd);
    };
    const Stdio* streams[3] = {&opts.in, &opts.out, &opts.err};
    for (int i = 0; i < 3; ++i) {
        const Stdio& s = *streams[i];
        if (i == 2 && opts.err_to_out) break;
        switch (s.kind) {
            case Stdio::Kind::inherit:
                break;
            case Stdio::Kind::pipe: {
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0) {
                    set_err(err, errno_text("pipe", errno));
                    cleanup();
                    return nullptr;
                }
                plan.fds[i] = i == 0 ? p[0] : p[1];
                parent_end[i] = i == 0 ? p[1] : p[0];
                to_close.push_back(plan.fds[i]);
                break;
            }
            case Stdio::Kind::from_stdout: {
                intptr_t fd = (i == 0 && s.source) ? s.source->release_stdout_pipe() : -1;
                if (fd < 0) {
                    set_err(err, "source process has no standard output pipe");
                    cleanup();
                    return nullptr;
                }
                plan.fds[i] = static_cast<int>(fd);
                to_close.push_back(plan.fds[i]);
                break;
            }
            default: {
                int fd = open_for(s, i == 0, err);
                if (fd < 0) {
                    cleanup();
                    return nullptr;
                }
                plan.fds[i] = fd;
                to_close.push_back(fd);
            }
        }
    }

    std::vector<char*> argv, envp;
    for (auto& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        set_err(err, errno_text("pipe", errno));
        cleanup();
        return nullptr;
    }

    pid_t pid;
    int fork_errno;
    {
        detail::SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            child_exec(plan, argv.data(), envp.data(), report[1]);
        }
        fork_errno = errno;
    }
    ::close(report[1]);
    for (int fd : to_close) ::close(fd);
    to_close.clear();
    if (pid < 0) {
        ::close(report[0]);
        set_err(err, errno_text("fork", fork_errno));
        cleanup();
        return nullptr;
    }

    // The report pipe closes on a successful exec; otherwise the child says what failed.
    int msg[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(report[0], msg, sizeof msg);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof msg)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        std::string what = msg[0] == 1   ? std::string("redirect")
                           : msg[0] == 2 ? "chdir " + plan.cwd
                                         : "exec " + plan.program;
        set_err(err, errno_text(what, msg[1]));
        cleanup();
        return nullptr;
    }
    return std::make_unique<LinuxProcess>(pid, parent_end[0], parent_end[1], parent_end[2]);
}

std::string find_in_path(const std::string& name) {
    return search_path(name, ::getenv("PATH"));
}

bool run_capture_with(ProcessOptions o, std::string* out, int* code, int timeout_ms,
                      std::string* err) {
    if (o.in.kind == Stdio::Kind::inherit) o.in = Stdio::null();
    o.out = Stdio::pipe();
    auto p = Process::start(o, err);
    if (!p) return false;

    // Reads through the child's own pipe under one deadline; the fd is borrowed from p.
    const int fd = static_cast<int>(p->release_stdout_pipe());
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string data;
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd pf{fd, POLLIN, 0};
        int rc = ::poll(&pf, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
            timed_out = true;
            break;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (out) *out = std::move(data);

    if (!timed_out) {
        auto left =
            timeout_ms < 0
                ? -1
                : std::max<long long>(
                      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now())
                             .count());
        // Standard output closed: the child is ending (or closed it early and runs on).
        if (p->wait_for(static_cast<int>(left), code)) return true;
    }
    set_err(err, "timed out: " + o.args[0]);
    p->kill();
    p->wait_for(2000);
    return false;
}

// Through an intermediate child that exits at once, so that the program (which may live as
// long as the application it opened) belongs to init and never stays a zombie of ours.
bool start_detached(const std::vector<std::string>& args, bool quiet, std::string* err) {
    if (args.empty() || args[0].empty()) {
        set_err(err, "no program given");
        return false;
    }
    const std::string& tool = args[0];
    const std::string path = find_in_path(tool);
    if (path.empty()) {
        set_err(err, "program not found: " + tool);
        return false;
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        if (err) *err = tool + ": " + std::strerror(errno);
        if (null_fd >= 0) ::close(null_fd);
        return false;
    }
    pid_t mid;
    int fork_errno;
    {
        detail::SignalsBlocked blocked;
        mid = ::fork();
        if (mid == 0) {
            // Signals stay blocked here; the second child resets the handlers first.
            ::close(report[0]);
            pid_t pid = ::fork();
            if (pid == 0) {
                detail::reset_signals_in_child();
                ::setsid();  // a terminal signal to us must not end the opened application
                ::dup2(null_fd, 0);
                if (quiet) {
                    ::dup2(null_fd, 1);
                    ::dup2(null_fd, 2);
                }
                detail::mark_cloexec_from(3, 65536);
                ::execve(path.c_str(), argv.data(), environ);
                int e = errno;
                ssize_t ignored = ::write(report[1], &e, sizeof e);
                (void)ignored;
                ::_exit(127);
            }
            if (pid < 0) {
                int e = errno;
                ssize_t ignored = ::write(report[1], &e, sizeof e);
                (void)ignored;
            }
            ::_exit(0);
        }
        fork_errno = errno;
    }
    ::close(report[1]);
    ::close(null_fd);
    if (mid < 0) {
        ::close(report[0]);
        if (err) *err = std::string("fork: ") + std::strerror(fork_errno);
        return false;
    }
    int st;
    while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on exec: a number in it is the reason the start failed.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        if (err) *err = tool + ": " + std::strerror(child_errno);
        return false;
    }
    return true;
}

}  // namespace noru::platform
