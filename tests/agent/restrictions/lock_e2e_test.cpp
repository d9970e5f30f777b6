// The whole agent against the console simulator on loopback, on an X server of its own: a
// lock never outlives the console's connection or the agent itself.
#include <gtest/gtest.h>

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
