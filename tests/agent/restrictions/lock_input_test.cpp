// The agent's input lock entry points on a real X server of their own.
#include "restrictions/lock_input.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "platform/input_lock.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

bool keyboard_free() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int r =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return r == GrabSuccess;
}

class LockInput : public ::testing::Test {
  protected:
    void TearDown() override { set_input_blocked(false); }
};

TEST_F(LockInput, ReleaseOnUnlockedIsHarmless) {
    EXPECT_TRUE(set_input_blocked(false));
    EXPECT_TRUE(soft_unlock());
    EXPECT_FALSE(platform::input_lock_status().locked);
    EXPECT_TRUE(keyboard_free());
}

TEST_F(LockInput, BlockTwiceIsOneLockUntilReleased) {
    const unsigned before = platform::input_lock_status().workers_started;
    EXPECT_TRUE(set_input_blocked(true, 0));
    EXPECT_TRUE(set_input_blocked(true, 0));
    EXPECT_EQ(platform::input_lock_status().workers_started, before + 1);
    ASSERT_TRUE(test::wait_until([] { return !keyboard_free(); }, 3000ms));
    EXPECT_TRUE(set_input_blocked(false, 0));
    EXPECT_TRUE(keyboard_free());
}

TEST_F(LockInput, SafetyTimeOfThreeSeconds) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_input_blocked(true, 3000));
    ASSERT_TRUE(test::wait_until([] { return !keyboard_free(); }, 3000ms));
    EXPECT_TRUE(test::wait_until([] { return keyboard_free(); }, 6000ms));
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GE(held, 2900ms) << "released too early";
    EXPECT_FALSE(platform::input_lock_status().locked);
}

}  // namespace
}  // namespace noru
