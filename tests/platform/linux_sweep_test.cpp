// Ending processes by name as only Linux shows it: the signal each one ended by, and the
// children of a named process, which are not part of it here.
#include <csignal>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace pf = noru::platform;
using noru::test::child_path;
using noru::test::helper_copy;
using noru::test::read_line;
using noru::test::start_piped;

// One that ends when asked goes by SIGTERM; one that ignores the request is killed once the
// wait is over.
TEST(LinuxProcessSweep, TermFirstThenKillAfterTheWait) {
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("noru_sweep_");
    const std::string path = helper_copy(child_path(), dir.path(), name);
    auto polite = start_piped({path, "out", "ready\n", "sleep", "60000"});
    auto stubborn = start_piped({path, "ignore-term", "sleep", "60000"});
    ASSERT_TRUE(polite && stubborn);
    ASSERT_EQ("ready", read_line(*polite));
    ASSERT_EQ("ready", read_line(*stubborn));

    constexpr int kWaitMs = 800;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(2, pf::end_processes_by_image_name({name}, kWaitMs));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(kWaitMs));

    int code = 0;
    ASSERT_TRUE(polite->wait_for(10000, &code));
    EXPECT_EQ(-SIGTERM, code);
    ASSERT_TRUE(stubborn->wait_for(10000, &code));
    EXPECT_EQ(-SIGKILL, code);
}

// Linux has no process trees to end: a child of a named process lives on (under init).
TEST(LinuxProcessSweep, ChildrenOfANamedProcessStay) {
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("noru_sweep_");
    const std::string path = helper_copy(child_path(), dir.path(), name);
    auto target =
        start_piped({path, "spawn", child_path(), "2", "sleep", "60000", "sleep", "60000"});
    ASSERT_TRUE(target);
    const uint32_t kid = static_cast<uint32_t>(std::stoul(read_line(*target)));
    ASSERT_TRUE(pf::process_alive(kid));

    EXPECT_EQ(1, pf::end_processes_by_image_name({name}, 2000));
    EXPECT_TRUE(target->wait_for(10000));
    EXPECT_TRUE(pf::process_alive(kid));
    EXPECT_TRUE(pf::kill_process(kid));
    EXPECT_TRUE(pf::wait_process_gone(kid, 10000));
}

// A process of another account ends as well (the tests run as root, which may signal it).
TEST(LinuxProcessSweep, EndsProcessesOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    if (pf::find_in_path("setpriv").empty()) GTEST_SKIP() << "setpriv (util-linux) is missing";
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("noru_sweep_");
    const std::string path = helper_copy(child_path(), dir.path(), name);
    auto p = start_piped({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", path,
                          "out", "ready\n", "sleep", "60000"});
    ASSERT_TRUE(p);
    ASSERT_EQ("ready", read_line(*p));
    auto info = pf::process_info(p->pid(), pf::pf_user);
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(pf::process_info(pf::current_pid(), pf::pf_user)->user, info->user);

    EXPECT_EQ(1, pf::end_processes_by_image_name({name}, 2000));
    int code = 0;
    ASSERT_TRUE(p->wait_for(10000, &code));
    EXPECT_EQ(-SIGTERM, code);
}
