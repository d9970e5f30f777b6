// Which locks come back after a connection the agent ended itself.
#include <gtest/gtest.h>

#include "restrictions/lock_restore.h"

namespace {

using noru::restrictions::LockMemory;
using namespace std::chrono_literals;

struct Case {
    const char* name;
    bool screen, input;  // set by the console on the first connection
    bool own_failure;    // the loss came from a failed command row
    const char* ip;      // the next connection
    uint16_t port;
    std::chrono::milliseconds after;
    bool want_screen, want_input;
};

TEST(LockMemory, RestoresOnlyAfterOwnFailureToTheSameConsoleSoon) {
    const Case cases[] = {
        {"failed row, same console", true, true, true, "127.0.0.1", 45999, 1200ms, true, true},
        {"only the screen was locked", true, false, true, "127.0.0.1", 45999, 1s, true, false},
        {"only the input was locked", false, true, true, "127.0.0.1", 45999, 1s, false, true},
        {"at the limit", true, true, true, "127.0.0.1", 45999, 10s, true, true},
        {"too late", true, true, true, "127.0.0.1", 45999, 10001ms, false, false},
        {"the console closed or vanished", true, true, false, "127.0.0.1", 45999, 1s, false, false},
        {"another console", true, true, true, "127.0.0.2", 45999, 1s, false, false},
        {"another port", true, true, true, "127.0.0.1", 46000, 1s, false, false},
        {"nothing locked", false, false, true, "127.0.0.1", 45999, 1s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockMemory m;
        const auto t0 = LockMemory::Clock::now();
        EXPECT_FALSE(m.connected("127.0.0.1", 45999, t0).any());
        m.screen_set(c.screen);
        m.input_set(c.input);
        if (c.own_failure) m.own_failure();
        m.lost(t0 + 5s);
        const auto r = m.connected(c.ip, c.port, t0 + 5s + c.after);
        EXPECT_EQ(r.screen, c.want_screen);
        EXPECT_EQ(r.input, c.want_input);
    }
}

TEST(LockMemory, UnlockBeforeTheFailureAndRepeatedFailures) {
    LockMemory m;
    auto t = LockMemory::Clock::now();
    m.connected("127.0.0.1", 1, t);
    m.screen_set(true);
    m.screen_set(false);  // the teacher unlocked again before the failure
    m.own_failure();
    m.lost(t);
    EXPECT_FALSE(m.connected("127.0.0.1", 1, t + 1s).any());

    // Restored locks survive a second failure in a row, but are given back once only.
    m.screen_set(true);
    m.own_failure();
    m.lost(t + 2s);
    EXPECT_TRUE(m.connected("127.0.0.1", 1, t + 3s).screen);
    m.own_failure();
    m.lost(t + 4s);
    EXPECT_TRUE(m.connected("127.0.0.1", 1, t + 5s).screen);
    m.lost(t + 6s);  // the console closed this time
    EXPECT_FALSE(m.connected("127.0.0.1", 1, t + 7s).any());
    EXPECT_FALSE(m.connected("127.0.0.1", 1, t + 8s).any());
}

}  // namespace
