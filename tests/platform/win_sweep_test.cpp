// Ending processes by name as only Windows shows it: the tree of a named process ends with
// it (as taskkill /T does), windows are asked to close first, and one that will not is ended.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace pf = noru::platform;
using noru::test::child_path;
using noru::test::helper_copy;
using noru::test::read_line;
using noru::test::start_piped;

namespace {

// The id of the helper program that `parent` started, once the table shows it (0 if it did
// not come). The console host that the system starts for a console program is not it.
uint32_t child_of(uint32_t parent) {
    uint32_t found = 0;
    noru::test::wait_until(
        [&] {
            for (const auto& p : pf::list_processes())
                if (p.ppid == parent && pf::image_name_matches(p.name, "noru_pchild"))
                    found = p.pid;
            return found != 0;
        },
        std::chrono::seconds(20));
    return found;
}

}  // namespace

// The named process, its child and its grandchild end; a process of the child's image name
// that is not in the tree stays.
TEST(WinProcessSweep, TheTreeOfANamedProcessEndsWithIt) {
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("noru_sweep_");
    const std::string path = helper_copy(child_path(), dir.path(), name);
    const std::string helper = child_path();
    // The child's seven operations: start the grandchild (sleeping), then sleep itself.
    auto target = start_piped({path, "spawn", helper, "7", "spawn", helper, "2", "sleep", "60000",
                               "sleep", "60000", "sleep", "60000"});
    auto outsider = start_piped({helper, "sleep", "60000"});
    ASSERT_TRUE(target && outsider);
    const uint32_t kid = static_cast<uint32_t>(std::stoul(read_line(*target)));
    const uint32_t grandkid = child_of(kid);
    ASSERT_NE(0u, grandkid);
    struct Stop {
        uint32_t pid;
        ~Stop() {
            if (pf::kill_process(pid)) pf::wait_process_gone(pid, 5000);
        }
    } stop_kid{kid}, stop_grandkid{grandkid};

    EXPECT_EQ(3, pf::end_processes_by_image_name({name}, 2000));
    EXPECT_TRUE(target->wait_for(10000));
    EXPECT_TRUE(pf::wait_process_gone(kid, 10000));
    EXPECT_TRUE(pf::wait_process_gone(grandkid, 10000));
    EXPECT_TRUE(outsider->running());
    outsider->terminate_then_kill(2000);
}

// A window that closes when asked ends by itself (its code 7); one that refuses is ended by
// the system (code 1) once the wait is over.
TEST(WinProcessSweep, WindowsAreAskedFirstAndRefusersEnded) {
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("noru_sweep_");
    const std::string path =
        helper_copy(pf::path_join(pf::executable_dir(), "noru_winchild.exe"), dir.path(), name);
    auto polite = start_piped({path, "window", "noru sweep polite"});
    auto stubborn = start_piped({path, "stubborn-window", "noru sweep stubborn"});
    ASSERT_TRUE(polite && stubborn);
    ASSERT_EQ("shown", read_line(*polite));
    ASSERT_EQ("shown", read_line(*stubborn));

    constexpr int kWaitMs = 1000;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(2, pf::end_processes_by_image_name({name + ".exe"}, kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kWaitMs));

    int code = -1;
    ASSERT_TRUE(polite->wait_for(10000, &code));
    EXPECT_EQ(7, code);
    ASSERT_TRUE(stubborn->wait_for(10000, &code));
    EXPECT_EQ(1, code);
}
