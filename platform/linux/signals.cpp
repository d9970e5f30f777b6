#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace noru::platform {

namespace {

std::atomic<void (*)()> g_handler{nullptr};
int g_pipe[2] = {-1, -1};
std::once_flag g_once;

// Signal context: only the write to the self-pipe, with errno kept for the interrupted code.
void on_signal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(g_pipe[1], &b, 1);
    (void)ignored;
    errno = saved;
}

void watch() {
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // pipe gone: nothing more to watch
    }
    if (auto h = g_handler.load()) h();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

void install() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    // A burst of signals must never block the handler: extra bytes are simply dropped.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(watch).detach();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void on_termination_request(void (*handler)()) {
    g_handler.store(handler);
    std::call_once(g_once, install);
}

}  // namespace noru::platform
