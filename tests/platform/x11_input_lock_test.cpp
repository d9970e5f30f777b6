// The Linux input lock against a real X server (the test runs on a private Xvfb): other clients
// can neither grab nor receive synthetic input while it holds, and get both back on unlock.
// Also the choice between X11, Wayland and nothing.
#include "platform/input_lock.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace noru::platform {
namespace {

using namespace std::chrono_literals;

bool holding() {
    return input_lock_status().holding;
}

// Saves and restores the variables that pick the display system.
class SessionEnv {
  public:
    SessionEnv() {
        for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "PATH"}) {
            const char* v = std::getenv(n);
            saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    ~SessionEnv() {
        for (const auto& [n, v] : saved_) {
            if (v)
                setenv(n.c_str(), v->c_str(), 1);
            else
                unsetenv(n.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A client window that records the button presses it gets.
class ClickTarget {
  public:
    ClickTarget() {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask | StructureNotifyMask;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 300, 300, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, w_);
        XSync(d_, False);
        test::wait_until([&] { return drain(MapNotify) > 0; }, 2000ms);
    }
    ~ClickTarget() {
        if (!d_) return;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    // Counts (and consumes) the pending events of `type`.
    int drain(int type) {
        int n = 0;
        XSync(d_, False);
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == type) ++n;
        }
        return n;
    }

  private:
    Display* d_ = nullptr;
    Window w_ = 0;
};

// Another client that synthesises input with XTest.
void xtest_click(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

struct GrabResult {
    int keyboard;
    int pointer;
};

GrabResult try_grabs() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {-1, -1};
    Window root = DefaultRootWindow(d);
    GrabResult r;
    r.keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    r.pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                             None, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XCloseDisplay(d);
    return r;
}

class X11InputLock : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    }
    void TearDown() override {
        input_unlock();
        set_input_lock_logger(nullptr);
    }
};

TEST_F(X11InputLock, OtherClientsCannotGrabWhileLocked) {
    GrabResult free_before = try_grabs();
    ASSERT_EQ(free_before.keyboard, GrabSuccess);
    ASSERT_EQ(free_before.pointer, GrabSuccess);

    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    GrabResult locked = try_grabs();
    EXPECT_EQ(locked.keyboard, AlreadyGrabbed);
    EXPECT_EQ(locked.pointer, AlreadyGrabbed);

    input_unlock();
    // Free as soon as the unlock returns, without waiting.
    GrabResult after = try_grabs();
    EXPECT_EQ(after.keyboard, GrabSuccess);
    EXPECT_EQ(after.pointer, GrabSuccess);
}

TEST_F(X11InputLock, SyntheticClicksReachWindowsOnlyWhenUnlocked) {
    ClickTarget target;
    ASSERT_TRUE(target.ok());
    xtest_click(150, 150);
    ASSERT_TRUE(test::wait_until([&] { return target.drain(ButtonPress) > 0; }, 2000ms))
        << "the window gets clicks before any lock";

    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    xtest_click(150, 150);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(target.drain(ButtonPress), 0) << "a click got past the lock";

    input_unlock();
    xtest_click(150, 150);
    EXPECT_TRUE(test::wait_until([&] { return target.drain(ButtonPress) > 0; }, 2000ms));
}

// A lock the X server takes from someone else's grab once that grab ends.
TEST_F(X11InputLock, TakesHoldOnceAnotherGrabEnds) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(other, False);

    ASSERT_TRUE(input_lock(0, 'L'));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(holding());
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(test::wait_until(holding, 2000ms));
    GrabResult locked = try_grabs();
    EXPECT_EQ(locked.keyboard, AlreadyGrabbed);
    EXPECT_EQ(locked.pointer, AlreadyGrabbed);
    XCloseDisplay(other);
}

TEST_F(X11InputLock, UnreachableDisplayIsLoggedAndUnlocks) {
    SessionEnv env;
    std::mutex mu;
    std::vector<std::string> lines;
    set_input_lock_logger([&](const std::string& l) {
        std::lock_guard<std::mutex> lk(mu);
        lines.push_back(l);
    });
    setenv("DISPLAY", ":32767", 1);  // nothing listens there
    EXPECT_TRUE(input_lock(0, 'L'));
    EXPECT_TRUE(test::wait_until([] { return !input_lock_status().locked; }, 3000ms));
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("linux soft-lock err: ", 0), 0u) << lines[0];
}

TEST_F(X11InputLock, NoDisplaySystemLocksNothing) {
    SessionEnv env;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    const unsigned before = input_lock_status().workers_started;
    EXPECT_FALSE(input_lock(0, 'L'));
    EXPECT_FALSE(input_lock_status().locked);
    EXPECT_EQ(input_lock_status().workers_started, before);
}

// Under Wayland the desktop's own lock is asked for; a stand-in loginctl on the search path
// records how it was called (the real one would lock this machine's session).
TEST_F(X11InputLock, WaylandAsksTheDesktopToLock) {
    SessionEnv env;
    test::TempDir dir;
    const std::string record = dir.file("called");
    const std::string fake = dir.file("loginctl");
    test::write_file(fake, "#!/bin/sh\necho \"$@\" > '" + record + "'\n");
    chmod(fake.c_str(), 0755);

    struct Case {
        const char* session_type;
        const char* wayland_display;
    };
    for (const Case& c :
         {Case{"wayland", nullptr}, Case{"Wayland", nullptr}, Case{nullptr, "wayland-0"}}) {
        SCOPED_TRACE(std::string(c.session_type ? c.session_type : "-") + "/" +
                     (c.wayland_display ? c.wayland_display : "-"));
        std::remove(record.c_str());
        setenv("PATH", dir.path().c_str(), 1);
        if (c.session_type)
            setenv("XDG_SESSION_TYPE", c.session_type, 1);
        else
            unsetenv("XDG_SESSION_TYPE");
        if (c.wayland_display)
            setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
        else
            unsetenv("WAYLAND_DISPLAY");
        const unsigned before = input_lock_status().workers_started;
        EXPECT_TRUE(input_lock(0, 'L'));
        EXPECT_TRUE(input_lock_status().locked);
        EXPECT_EQ(input_lock_status().workers_started, before) << "no X grab under Wayland";
        EXPECT_TRUE(
            test::wait_until([&] { return test::read_file(record) == "lock-session\n"; }, 3000ms));
        EXPECT_TRUE(input_unlock());
        EXPECT_FALSE(input_lock_status().locked);
    }

    // Without the command the lock fails and stays off.
    setenv("PATH", dir.file("nothing-here").c_str(), 1);
    EXPECT_FALSE(input_lock(0, 'L'));
    EXPECT_FALSE(input_lock_status().locked);
}

TEST_F(X11InputLock, WaylandSafetyTimeClearsTheState) {
    SessionEnv env;
    test::TempDir dir;
    const std::string fake = dir.file("loginctl");
    test::write_file(fake, "#!/bin/sh\nexit 0\n");
    chmod(fake.c_str(), 0755);
    setenv("PATH", dir.path().c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    ASSERT_TRUE(input_lock(300, 'L'));
    EXPECT_TRUE(input_lock_status().locked);
    EXPECT_TRUE(test::wait_until([] { return !input_lock_status().locked; }, 3000ms));
}

}  // namespace
}  // namespace noru::platform
