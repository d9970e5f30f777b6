#pragma once
// Error handling for the platform layer's own X display connections (capture, input).
// Xlib's handlers are process-wide: errors on our displays are recorded for their owner,
// and a lost connection marks the display broken instead of ending the process. Errors on
// any other display go to the handlers that were installed before ours.

#include <map>
#include <mutex>

#include <X11/Xlib.h>

namespace noru::platform::x11 {

struct GuardState {
    // Recursive: closing a display under the lock may run the handlers on the same thread.
    std::recursive_mutex m;
    struct Entry {
        int error = 0;  // last error code, 0 = none
        bool broken = false;
    };
    std::map<Display*, Entry> displays;
    XErrorHandler prev_error = nullptr;
    XIOErrorHandler prev_io = nullptr;
    bool installed = false;
};

inline GuardState& guard_state() {
    static GuardState* s = new GuardState;  // never destroyed: handlers may run at exit
    return *s;
}

inline int on_error(Display* dpy, XErrorEvent* ev) {
    GuardState& g = guard_state();
    XErrorHandler prev = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(g.m);
        auto it = g.displays.find(dpy);
        if (it != g.displays.end()) {
            it->second.error = ev->error_code;
            return 0;
        }
        prev = g.prev_error;
    }
    return prev ? prev(dpy, ev) : 0;
}

inline int on_io_error(Display* dpy) {
    GuardState& g = guard_state();
    XIOErrorHandler prev = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(g.m);
        auto it = g.displays.find(dpy);
        if (it != g.displays.end()) {
            it->second.broken = true;
            return 0;  // the exit handler below keeps Xlib from ending the process
        }
        prev = g.prev_io;
    }
    return prev ? prev(dpy) : 0;
}

inline void on_io_exit(Display*, void*) {}

// Opens a display connection under the guard; nullptr when it cannot be opened.
inline Display* open_display() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    GuardState& g = guard_state();
    {
        std::lock_guard<std::recursive_mutex> lk(g.m);
        if (!g.installed) {
            g.prev_error = XSetErrorHandler(on_error);
            g.prev_io = XSetIOErrorHandler(on_io_error);
            g.installed = true;
        }
        g.displays[dpy] = GuardState::Entry{};
    }
    XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
    return dpy;
}

inline void close_display(Display* dpy) {
    if (!dpy) return;
    GuardState& g = guard_state();
    // Held across the close, so that a new connection cannot reuse the address before its
    // entry is gone.
    std::lock_guard<std::recursive_mutex> lk(g.m);
    XCloseDisplay(dpy);
    g.displays.erase(dpy);
}

// Returns and clears the last error recorded on `dpy`.
inline int take_error(Display* dpy) {
    GuardState& g = guard_state();
    std::lock_guard<std::recursive_mutex> lk(g.m);
    auto it = g.displays.find(dpy);
    if (it == g.displays.end()) return 0;
    int e = it->second.error;
    it->second.error = 0;
    return e;
}

inline bool broken(Display* dpy) {
    GuardState& g = guard_state();
    std::lock_guard<std::recursive_mutex> lk(g.m);
    auto it = g.displays.find(dpy);
    return it != g.displays.end() && it->second.broken;
}

}  // namespace noru::platform::x11
