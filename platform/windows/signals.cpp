#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace noru::platform {

namespace {

std::atomic<void (*)()> g_handler{nullptr};
std::mutex g_run_mutex;
bool g_ran = false;

// The first request runs the handler; a second one (a signal during a console event, say)
// waits for it to finish instead of running it again.
void run_once() {
    std::lock_guard<std::mutex> lock(g_run_mutex);
    if (g_ran) return;
    g_ran = true;
    if (auto h = g_handler.load()) h();
}

[[noreturn]] void finish() {
    std::fflush(nullptr);
    _exit(0);
}

// The C runtime calls this on a thread of its own (console events) or on the raising thread.
[[noreturn]] void on_signal(int) {
    run_once();
    finish();
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The console forms of SIGINT and SIGBREAK: handled the same way, the process ends.
            on_signal(0);
            return TRUE;  // not reached
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process itself once the handler reports the event as handled.
            run_once();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void on_termination_request(void (*handler)()) {
    g_handler.store(handler);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGBREAK, on_signal);
    // Registered after the runtime's own console handler (installed by signal), so it is
    // asked first.
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace noru::platform
