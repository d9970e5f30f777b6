#include "platform/desktop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../common_detail.h"
#include "child_fds.h"
#include "platform/process.h"
#include "platform/system_info.h"

extern char** environ;

namespace noru::platform {

namespace {

// Starts `path` with `args` (args[0] is its name) through an intermediate child that exits at
// once, so that the program (which may live as long as the application it opened) belongs to
// init and never stays a zombie of ours, and nobody has to wait for it. Standard input is the
// null device; standard output and error too when `quiet`.
bool start_unowned(const std::string& path, const std::vector<std::string>& args, bool quiet,
                   std::string* err) {
    const std::string tool = args.empty() ? path : args[0];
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

}  // namespace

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
    return start_unowned(tool, {"xdg-open", arg}, false, err);
}

bool open_url_in_browser(const std::string& url, std::string* err) {
    if (!detail::browser_address_ok(url, err)) return false;
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string browser = find_in_path(name);
        if (!browser.empty()) return start_unowned(browser, {name, url}, true, err);
    }
    if (err) *err = kNoLinuxBrowser;
    return false;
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
