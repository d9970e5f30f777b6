#include "platform/desktop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_fds.h"
#include "platform/process.h"
#include "platform/system_info.h"

extern char** environ;

namespace noru::platform {

bool open_with_default_handler(const std::string& target, std::string* err) {
    if (target.empty()) {
        if (err) *err = "nothing to open";
        return false;
    }
    const std::string tool = find_in_path("xdg-open");
    if (tool.empty()) {
        if (err) *err = "xdg-open not found";
        return false;
    }
    // A name that starts with '-' would be read as an option: make it a plain relative path.
    const std::string arg = target[0] == '-' ? "./" + target : target;
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(arg.c_str()),
                               nullptr};

    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        if (err) *err = std::string("open_with_default_handler: ") + std::strerror(errno);
        if (null_fd >= 0) ::close(null_fd);
        return false;
    }
    // Started through an intermediate child that exits at once, so the handler (which may live
    // as long as the application it opened) belongs to init and never stays a zombie of ours.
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
                detail::mark_cloexec_from(3, 65536);
                ::execve(tool.c_str(), argv.data(), environ);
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
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        if (err) *err = "xdg-open: " + std::string(std::strerror(child_errno));
        return false;
    }
    return true;
}

void message_box(const std::string& title, const std::string& text, MessageKind kind) {
    const char* tag = kind == MessageKind::error     ? "error"
                      : kind == MessageKind::warning ? "warning"
                                                     : "info";
    const std::string line = "[" + std::string(tag) + "] " + title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    auto display = env_get("DISPLAY");
    if (!display || display->empty() || find_in_path("xmessage").empty()) return;
    // The text goes through standard input: no argument of it can be taken for an option.
    ProcessOptions o;
    o.args = {"xmessage", "-center",  "-title", title,   "-buttons",
              "OK:0",     "-default", "OK",     "-file", "-"};
    o.in = Stdio::pipe();
    o.out = Stdio::null();
    o.err = Stdio::null();
    auto p = Process::start(o);
    if (!p) return;
    p->write_stdin(text);
    p->close_stdin();
    p->wait_for(-1);
}

}  // namespace noru::platform
