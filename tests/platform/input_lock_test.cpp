// The input lock's state machine on the real system: workers, repeated requests, the safety
// timer and a lock that follows an unlock at once.
#include "platform/input_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_util.h"

namespace noru::platform {
namespace {

using namespace std::chrono_literals;

bool holding() {
    return input_lock_status().holding;
}
bool locked() {
    return input_lock_status().locked;
}

class InputLock : public ::testing::Test {
  protected:
    void TearDown() override {
        input_unlock();
        // Leave no grab or hook behind for the next test.
        test::wait_until([] { return !holding(); }, 2000ms);
    }
};

TEST_F(InputLock, UnlockWhileUnlockedChangesNothing) {
    const unsigned before = input_lock_status().workers_started;
    EXPECT_TRUE(input_unlock());
    EXPECT_TRUE(input_unlock());
    const InputLockStatus st = input_lock_status();
    EXPECT_FALSE(st.locked);
    EXPECT_FALSE(st.holding);
    EXPECT_EQ(st.workers_started, before);
}

TEST_F(InputLock, SecondLockStartsNoSecondWorker) {
    const unsigned before = input_lock_status().workers_started;
    EXPECT_TRUE(input_lock(0, 'L'));
    EXPECT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    EXPECT_TRUE(input_lock(0, 'L'));
    EXPECT_EQ(input_lock_status().workers_started, before + 1);

    EXPECT_TRUE(input_unlock());
    EXPECT_TRUE(test::wait_until([] { return !holding(); }, 1000ms));
    EXPECT_FALSE(locked());
}

// The worker of the first lock ends after the second lock has started; it must leave the
// second lock's hooks or grabs and state alone.
TEST_F(InputLock, LockUnlockLockEndsLocked) {
    const unsigned before = input_lock_status().workers_started;
    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    input_unlock();
    ASSERT_TRUE(input_lock(0, 'L'));
    EXPECT_EQ(input_lock_status().workers_started, before + 2);
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    std::this_thread::sleep_for(300ms);  // the first worker is long gone by now
    const InputLockStatus st = input_lock_status();
    EXPECT_TRUE(st.locked);
    EXPECT_TRUE(st.holding);
}

TEST_F(InputLock, SafetyTimeReleasesByItself) {
    ASSERT_TRUE(input_lock(400, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    EXPECT_TRUE(locked());
    EXPECT_TRUE(test::wait_until([] { return !locked() && !holding(); }, 5000ms));
}

// The timer of an earlier lock must not end a later lock that has no safety time.
TEST_F(InputLock, UnlockCancelsSafetyTime) {
    ASSERT_TRUE(input_lock(300, 'L'));
    input_unlock();
    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(locked());
    EXPECT_TRUE(holding());
}

}  // namespace
}  // namespace noru::platform
