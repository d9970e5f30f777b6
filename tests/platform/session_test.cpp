#include "platform/session.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace pf = noru::platform;
using noru::test::child_options;
using noru::test::read_line;

TEST(Session, IdIsStableAndMatchesTheProcessTable) {
    const unsigned id = pf::session_id();
    EXPECT_EQ(id, pf::session_id());
    auto me = pf::process_info(pf::current_pid(), pf::pf_session);
    ASSERT_TRUE(me.has_value());
    EXPECT_EQ(id, me->session);
}

// A guard held by one process turns every other process away until it is given up.
TEST(SingleInstance, SecondProcessIsTurnedAwayUntilTheFirstEnds) {
    noru::test::TempDir dir;
    const std::string mutex = "Local\\" + noru::test::unique_name("NORU_TEST_GUARD_");
    const std::string lock = dir.file("guard.lock");

    auto holder_opts = child_options({"guard", mutex, lock});
    holder_opts.in = pf::Stdio::pipe();
    holder_opts.out = pf::Stdio::pipe();
    std::string err;
    auto holder = pf::Process::start(holder_opts, &err);
    ASSERT_TRUE(holder) << err;
    EXPECT_EQ("primary", read_line(*holder));

    auto probe = [&] {
        auto o = child_options({"guard", mutex, lock});  // stdin at its end: exits at once
        o.out = pf::Stdio::pipe();
        auto p = pf::Process::start(o);
        if (!p) return std::string("start failed");
        std::string state = read_line(*p);
        p->wait_for(10000);
        return state;
    };
    EXPECT_EQ("already_running", probe());
    // Also within this process, through a second handle of its own.
    auto here = pf::SingleInstance::acquire(mutex, lock);
    EXPECT_EQ(pf::SingleInstance::State::already_running, here->state());
    here.reset();

    holder->close_stdin();
    int code = -1;
    ASSERT_TRUE(holder->wait_for(10000, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ("primary", probe());
}

// Names of other sessions (another number in the name) do not collide.
TEST(SingleInstance, DifferentNamesDoNotCollide) {
    noru::test::TempDir dir;
    const std::string base = "Local\\" + noru::test::unique_name("NORU_TEST_GUARD_");
    auto a = pf::SingleInstance::acquire(base + "_S1", dir.file("a.lock"));
    auto b = pf::SingleInstance::acquire(base + "_S2", dir.file("b.lock"));
    EXPECT_EQ(pf::SingleInstance::State::primary, a->state());
    EXPECT_EQ(pf::SingleInstance::State::primary, b->state());
}
