// The whole agent against the console simulator on loopback, on an X server of its own: a
// lock never outlives the console's connection or the agent itself.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

#include "console_sim/line_process.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;

std::string agent_path() {
    return noru::test::bin_dir() + "/Norudesk";
}
std::string sim_path() {
    return noru::test::bin_dir() + "/console_sim";
}

bool keyboard_free() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int r =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return r == GrabSuccess;
}

// The colour of one pixel of the root window (the test server's root is white).
unsigned long root_pixel(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0x123456;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = img ? (XGetPixel(img, 0, 0) & 0xffffff) : 0x123456;
    if (img) XDestroyImage(img);
    XCloseDisplay(d);
    return p;
}

// Points spread over the screen: all black under the cover, none black without it (the
// agent's own windows may show up on the white root, but none of them is black).
const int kPoints[][2] = {{10, 10}, {1900, 10}, {960, 100}, {10, 1070}, {1900, 1070}};
bool screen_covered() {
    for (const auto& p : kPoints)
        if (root_pixel(p[0], p[1]) != 0) return false;
    return true;
}
bool screen_open() {
    for (const auto& p : kPoints)
        if (root_pixel(p[0], p[1]) == 0) return false;
    return true;
}

// Another program's window, mapped raised above everything (no window manager here), green.
class ForeignWindow {
  public:
    ForeignWindow(int x, int y, int w, int h) : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x00ff00;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d_, w_);
        XSync(d_, False);
    }
    ~ForeignWindow() {
        if (!d_) return;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void raise() {
        XRaiseWindow(d_, w_);
        XSync(d_, False);
    }

  private:
    Display* d_;
    Window w_ = 0;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
// A mapped top-level window whose _NET_WM_NAME holds `part`; its geometry through `r`.
bool window_mapped(const std::string& part, Rect* r = nullptr) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    bool found = false;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n);
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d, kids[i], &wa) || wa.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, kids[i], name, 0, 256, False, utf8, &type, &format, &items,
                               &after, &data) == Success &&
            data) {
            found =
                std::string(reinterpret_cast<char*>(data), items).find(part) != std::string::npos;
            XFree(data);
            if (found && r) *r = Rect{wa.x, wa.y, wa.width, wa.height};
        }
    }
    if (kids) XFree(kids);
    XCloseDisplay(d);
    return found;
}

// The _NET_WM_NAME of the top-level window (a child of the root) that has the keyboard focus.
std::string focused_window_name() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    std::string name;
    // Up to the root's child: Qt may focus a window inside its top-level window.
    while (w != 0 && w != PointerRoot && w != DefaultRootWindow(d)) {
        Window root_ret, parent = 0;
        Window* kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root_ret, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        if (parent == DefaultRootWindow(d)) break;
        w = parent;
    }
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (w != 0 && w != PointerRoot &&
        XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    XCloseDisplay(d);
    return name;
}

// A console on loopback and an agent that remembers it (so it never looks for one on the
// network), each with a private home.
class LockEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!noru::platform::env_get("DISPLAY")) GTEST_SKIP() << "needs an X server";
        console_ = std::make_unique<LineProcess>(
            std::vector<std::string>{sim_path(), "--bind", "127.0.0.1", "--control-port", "0",
                                     "--no-discovery"},
            std::vector<std::pair<std::string, std::string>>{}, true);
        auto l = console_->wait_prefix("LISTEN ", 10s);
        ASSERT_TRUE(l) << console_->dump();
        const std::string port = l->substr(l->rfind(' ') + 1);

        const std::string home = dir_.file("home"), tmp = dir_.file("tmp");
        noru::platform::make_dirs(home + "/.config/NORU");
        noru::platform::make_dirs(tmp);
        noru::test::write_file(
            home + "/.config/NORU/client_profile.json",
            "{\"preferred_server\": {\"ip\": \"127.0.0.1\", \"port\": " + port + "}}");
        agent_ = std::make_unique<LineProcess>(std::vector<std::string>{agent_path()},
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"HOME", home},
                                                   {"XDG_CONFIG_HOME", home + "/.config"},
                                                   {"XDG_DATA_HOME", home + "/.local/share"},
                                                   {"TMPDIR", tmp},
                                                   {"USERNAME", "hs_test"},
                                                   {"NORU_NO_MODAL_BOXES", "1"}});
        ASSERT_TRUE(agent_->started()) << agent_->start_error();
        ASSERT_TRUE(console_->wait_prefix("CONNECTED 1 ", 30s))
            << console_->dump() << agent_->dump();
        ASSERT_TRUE(screen_open());
        ASSERT_TRUE(keyboard_free());
    }
    void cmd(const std::string& c) { console_->write_stdin("cmd " + c + "\n"); }
    bool agent_says(const std::string& line, size_t from = 0) {
        return agent_->wait_line([&](const std::string& l) { return l == line; }, 15s, from)
            .has_value();
    }

    noru::test::TempDir dir_;
    std::unique_ptr<LineProcess> console_;
    std::unique_ptr<LineProcess> agent_;
};

TEST_F(LockEndToEnd, LostConnectionFreesScreenAndInputBeforeReconnecting) {
    cmd("lock_screen");
    cmd("lock_input");
    ASSERT_TRUE(agent_says("[LockOverlay] lock: screens=1")) << agent_->dump();
    ASSERT_TRUE(agent_says("[lock_input] set True, safety=0, ok=True")) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until(screen_covered, 5s)) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until([] { return !keyboard_free(); }, 5s));

    const size_t mark = agent_->line_count();
    console_->write_stdin("close\n");
    ASSERT_TRUE(agent_says("[LockOverlay] unlock", mark)) << agent_->dump();
    EXPECT_TRUE(noru::test::wait_until(screen_open, 1000ms));
    EXPECT_TRUE(keyboard_free());
    EXPECT_FALSE(console_->wait_prefix("CONNECTED 2 ", 0ms))
        << "the agent reconnected before the checks above";

    // The agent comes back, unlocked, and can be locked again.
    ASSERT_TRUE(console_->wait_prefix("CONNECTED 2 ", 30s)) << console_->dump();
    EXPECT_TRUE(screen_open());
    EXPECT_TRUE(keyboard_free());
    const size_t mark2 = agent_->line_count();
    cmd("lock_screen");
    EXPECT_TRUE(agent_says("[LockOverlay] lock: screens=1", mark2)) << agent_->dump();
    EXPECT_TRUE(noru::test::wait_until(screen_covered, 5s));
    cmd("unlock_screen");
    EXPECT_TRUE(noru::test::wait_until(screen_open, 5s));
}

// The periodic raise must reach the X server by itself: here nothing moves, so no X event
// wakes the agent's event loop between its timer ticks.
TEST_F(LockEndToEnd, CoverComesBackOverAForeignWindowWithNothingElseHappening) {
    cmd("lock_screen");
    ASSERT_TRUE(agent_says("[LockOverlay] lock: screens=1")) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until(screen_covered, 5s)) << agent_->dump();
    // Past the extra raises of the first second: only the 800 ms timer is left.
    std::this_thread::sleep_for(1500ms);

    ForeignWindow w(700, 300, 500, 400);
    ASSERT_TRUE(w.ok());
    // Inside the window, beside the cover's icon and text.
    const auto centre = [] { return root_pixel(720, 320); };
    // The window's arrival may wake the agent, which then sends a raise still in its buffer;
    // raised again, the window is on top and nothing wakes the agent any more.
    for (int i = 0; i < 5 && centre() != 0x00ff00u; ++i) w.raise();
    ASSERT_EQ(centre(), 0x00ff00u) << "the test window is not on top";
    // Two timer periods and some slack for a loaded machine; unflushed, the raise waited for
    // the next X event (3 s and more, or never).
    EXPECT_TRUE(noru::test::wait_until([&] { return centre() == 0; }, 2000ms))
        << "the cover did not come back over the window";
    cmd("unlock_screen");
    EXPECT_TRUE(noru::test::wait_until([&] { return centre() == 0x00ff00u; }, 5s));
}

// A chat opened by the teacher during a screen lock (without the input lock) stays under the
// cover and does not get the keyboard focus; after the unlock it has it.
TEST_F(LockEndToEnd, WindowOpenedDuringALockStaysUnderItWithoutTheFocus) {
    cmd("lock_screen");
    ASSERT_TRUE(agent_says("[LockOverlay] lock: screens=1")) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until(screen_covered, 5s)) << agent_->dump();

    console_->write_stdin("chat xin chao\n");
    Rect chat;
    ASSERT_TRUE(noru::test::wait_until([&] { return window_mapped("Chat", &chat); }, 15s))
        << agent_->dump();
    // The chat's top corners (beside the cover's icon and text) are black: it is under the
    // cover, not above it (the chat is not black anywhere there).
    const auto chat_covered = [&] {
        return root_pixel(chat.x + 3, chat.y + 3) == 0 &&
               root_pixel(chat.x + chat.w - 4, chat.y + 3) == 0;
    };
    const auto chat_focused = [] { return focused_window_name().find("Chat") == 0; };
    EXPECT_TRUE(noru::test::wait_until(chat_covered, 1000ms));
    EXPECT_TRUE(noru::test::wait_until([&] { return !chat_focused(); }, 1000ms));
    // Still so once the chat's own activation and the cover's answers are all through.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(chat_covered());
    EXPECT_FALSE(chat_focused()) << "the chat under the cover has the keyboard";
    EXPECT_TRUE(screen_covered());

    cmd("unlock_screen");
    ASSERT_TRUE(noru::test::wait_until(screen_open, 5s));
    EXPECT_TRUE(noru::test::wait_until(chat_focused, 5s))
        << "the focus went to " << focused_window_name();
}

// A command that fails and ends the connection (here a group voice start without its address,
// as a talk with no talk server does) is not the console going away: the reconnect to the
// same console puts back both locks.
TEST_F(LockEndToEnd, FailedCommandDoesNotUnlockTheClass) {
    cmd("lock_screen");
    cmd("lock_input");
    ASSERT_TRUE(agent_says("[LockOverlay] lock: screens=1")) << agent_->dump();
    ASSERT_TRUE(agent_says("[lock_input] set True, safety=0, ok=True")) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until(screen_covered, 5s)) << agent_->dump();

    const size_t mark = agent_->line_count();
    cmd("__group_voice__|start");
    ASSERT_TRUE(console_->wait_prefix("CONNECTED 2 ", 30s)) << console_->dump() << agent_->dump();
    EXPECT_TRUE(agent_says("[lock_restore] same console again: screen=True, input=True", mark))
        << agent_->dump();
    EXPECT_TRUE(noru::test::wait_until(screen_covered, 5s));
    EXPECT_TRUE(noru::test::wait_until([] { return !keyboard_free(); }, 5s));

    // The console's own unlock still frees it, and a close afterwards keeps it free.
    cmd("unlock_screen");
    cmd("lock_input|{\"block\": false}");
    EXPECT_TRUE(noru::test::wait_until(screen_open, 5s));
    EXPECT_TRUE(noru::test::wait_until(keyboard_free, 5s));
}

TEST_F(LockEndToEnd, TerminationWhileLockedReleasesInput) {
    cmd("lock_input|{\"block\": true}");
    ASSERT_TRUE(agent_says("[lock_input] set True, safety=0, ok=True")) << agent_->dump();
    ASSERT_TRUE(noru::test::wait_until([] { return !keyboard_free(); }, 5s));

    agent_->proc()->terminate();  // SIGTERM
    int code = -1;
    ASSERT_TRUE(agent_->wait_exit(10s, &code)) << agent_->dump();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(keyboard_free());
}

}  // namespace
