// The thread with one owner: a wait that keeps a running thread, a stop that does not wait, a
// stuck body detached and ending by itself with what it holds, a body that stops itself.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "core/stop.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

// A body that waits for the test to let it go, whatever its stop signal says.
struct Gate {
    std::promise<void> open_;
    std::shared_future<void> opened = open_.get_future().share();
    void open() { open_.set_value(); }
};

TEST(OwnedThread, WaitWithinKeepsARunningThreadForALaterWait) {
    Gate gate;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    OwnedThread t([opened = gate.opened, ended](StopSignal&) {
        opened.wait();
        *ended = true;
    });
    // Held at the gate: the wait runs out, and the thread is still there to be joined.
    EXPECT_FALSE(t.wait_within(50));
    EXPECT_TRUE(t.started());
    EXPECT_FALSE(t.stop_requested());
    EXPECT_FALSE(t.finished());
    gate.open();
    EXPECT_TRUE(t.wait_within(30000));
    EXPECT_FALSE(t.started());  // joined
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(t.wait_within(0));
}

TEST(OwnedThread, RequestStopWakesTheBodysSignalWithoutWaiting) {
    OwnedThread idle;
    idle.request_stop();  // never started: nothing to ask
    EXPECT_FALSE(idle.stop_requested());
    EXPECT_TRUE(idle.wait_within(0));

    Gate gate;
    auto saw_stop = std::make_shared<std::atomic<bool>>(false);
    OwnedThread t([opened = gate.opened, saw_stop](StopSignal& stop) {
        stop.wait();
        *saw_stop = true;
        opened.wait();
    });
    t.request_stop();  // returns while the body is held at the gate
    EXPECT_TRUE(t.stop_requested());
    EXPECT_TRUE(test::wait_until([&] { return saw_stop->load(); }, 30s));
    EXPECT_TRUE(t.started());
    EXPECT_FALSE(t.finished());
    gate.open();
    EXPECT_TRUE(t.wait_within(30000));
    EXPECT_FALSE(t.started());
}

TEST(OwnedThread, StopWithinDetachesAStuckBodyThatEndsByItselfWithWhatItHolds) {
    Gate gate;
    // What the body uses: the owner's copy goes first, the body keeps its own.
    auto held = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> watch = held;
    auto saw_stop = std::make_shared<std::atomic<bool>>(false);
    OwnedThread t([opened = gate.opened, held, saw_stop](StopSignal& stop) {
        opened.wait();
        *saw_stop = stop.requested();
        *held = 1;
    });
    held.reset();
    EXPECT_FALSE(t.stop_within(20));
    EXPECT_FALSE(t.started());  // detached
    EXPECT_TRUE(t.stop_requested());
    EXPECT_FALSE(watch.expired());
    gate.open();
    EXPECT_TRUE(test::wait_until([&] { return t.finished(); }, 30s));
    EXPECT_TRUE(*saw_stop);
    // Its copy goes with the thread's end.
    EXPECT_TRUE(test::wait_until([&] { return watch.expired(); }, 30s));
    EXPECT_TRUE(t.stop_within(1000));  // nothing left to stop
}

TEST(OwnedThread, ABodyThatStopsItsOwnThreadIsNotKeptWaiting) {
    Gate gate;
    auto t = std::make_shared<OwnedThread>();
    auto result = std::make_shared<std::atomic<int>>(-1);
    *t = OwnedThread([opened = gate.opened, t, result](StopSignal&) {
        opened.wait();
        // It cannot join itself: it is detached, and it does not sit out the time given.
        *result = t->stop_within(600000) ? 1 : 0;
    });
    gate.open();
    EXPECT_TRUE(test::wait_until([&] { return result->load() >= 0; }, 60s));
    EXPECT_EQ(*result, 0);
    EXPECT_TRUE(test::wait_until([&] { return t->finished(); }, 30s));
    EXPECT_FALSE(t->started());
}

}  // namespace
}  // namespace noru
