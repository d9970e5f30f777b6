#include "private_x.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <X11/Xutil.h>

namespace noru::test {

PrivateX::PrivateX(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "+extension", "XTEST", "+extension", "MIT-SHM",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number it chose once it accepts connections.
    std::string num;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        num.push_back(c);
    }
    close(fds[0]);
    if (num.empty()) return;
    name_ = ":" + num;
    setenv("DISPLAY", name_.c_str(), 1);
    dpy_ = XOpenDisplay(name_.c_str());
}

PrivateX::~PrivateX() {
    if (dpy_) XCloseDisplay(dpy_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Window PrivateX::fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;
    Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win);
    XClearWindow(dpy_, win);
    XSync(dpy_, False);
    return win;
}

Window PrivateX::focus_window(int x, int y, int w, int h) {
    Window win = fill(x, y, w, h, 0x808080);
    XSelectInput(dpy_, win, KeyPressMask);
    XSetInputFocus(dpy_, win, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    return win;
}

Window PrivateX::button_window(int x, int y, int w, int h) {
    Window win = fill(x, y, w, h, 0x404040);
    XSelectInput(dpy_, win, ButtonPressMask | ButtonReleaseMask);
    XSync(dpy_, False);
    return win;
}

std::string PrivateX::next_button(Window w, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent ev;
        if (XCheckWindowEvent(dpy_, w, ButtonPressMask | ButtonReleaseMask, &ev)) {
            return std::string(ev.type == ButtonPress ? "press " : "release ") +
                   std::to_string(ev.xbutton.button) + " @" + std::to_string(ev.xbutton.x) + "," +
                   std::to_string(ev.xbutton.y);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

void PrivateX::destroy(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

void PrivateX::pointer(int* x, int* y) {
    Window root_ret, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root_ret, &child, x, y, &wx, &wy, &mask);
}

unsigned PrivateX::buttons_down() {
    Window root_ret, child;
    int x, y, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root_ret, &child, &x, &y, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<int> PrivateX::keys_down() {
    char map[32] = {0};
    XQueryKeymap(dpy_, map);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code)
        if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
    return down;
}

int PrivateX::keycode(KeySym sym) {
    return XKeysymToKeycode(dpy_, sym);
}

bool PrivateX::pointer_grabbable() {
    // A client of its own: the windows of this one hold the button grabs to be seen.
    Display* other = XOpenDisplay(name_.c_str());
    if (!other) return false;
    int r = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(other, CurrentTime);
    XCloseDisplay(other);
    return r == GrabSuccess;
}

std::string PrivateX::next_key(Window w, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent ev;
        if (XCheckWindowEvent(dpy_, w, KeyPressMask, &ev)) {
            char buf[16] = {0};
            KeySym sym = 0;
            int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            if (IsModifierKey(sym)) continue;
            if (n == 1 && buf[0] >= 0x20 && buf[0] < 0x7f) return std::string(buf, 1);
            const char* s = XKeysymToString(sym);
            return s ? s : "?";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

}  // namespace noru::test
