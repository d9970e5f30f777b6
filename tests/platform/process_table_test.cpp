#include "platform/process_table.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/session.h"
#include "platform/system_info.h"
#include "platform_test_util.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;
using noru::test::child_options;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The table sees a child as it was started: name, parent, path, user, arguments, environment.
TEST(ProcessTable, FindsTheSpawnedChild) {
    const std::string marker = noru::test::unique_name("NORU_T_MARK_");
    const std::string value = "giá trị " + marker;
    auto o = child_options({"sleep", "60000", "out", "Tiếng Việt có dấu", "out", "two words"});
    o.extra_env = {{marker, value}};
    auto p = pf::Process::start(o);
    ASSERT_TRUE(p);
    struct Stop {
        pf::Process& p;
        ~Stop() { p.terminate_then_kill(2000); }
    } stop{*p};

    auto info = pf::process_info(p->pid(), pf::pf_all);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(p->pid(), info->pid);
    EXPECT_EQ(pf::current_pid(), info->ppid);
    EXPECT_EQ(fs::u8path(noru::test::child_path()).filename().u8string(), info->name);
    ASSERT_FALSE(info->path.empty());
    EXPECT_TRUE(fs::equivalent(fs::u8path(info->path), fs::u8path(noru::test::child_path())))
        << info->path;
    const std::string me = pf::login_name();
    ASSERT_FALSE(me.empty());
    EXPECT_TRUE(ends_with(info->user, me)) << info->user << " vs " << me;
    ASSERT_EQ(o.args.size(), info->argv.size()) << info->cmdline;
    for (size_t i = 1; i < o.args.size(); ++i) EXPECT_EQ(o.args[i], info->argv[i]);
    EXPECT_NE(std::string::npos, info->cmdline.find("Tiếng Việt có dấu")) << info->cmdline;
    ASSERT_EQ(1u, info->env.count(marker));
    EXPECT_EQ(value, info->env.at(marker));
    EXPECT_EQ(pf::session_id(), info->session);

    // The plain listing has it too, without the fields that were not asked for.
    auto all = pf::list_processes(pf::pf_basic);
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const pf::ProcessInfo& i) { return i.pid == p->pid(); });
    ASSERT_NE(all.end(), it);
    EXPECT_EQ(info->name, it->name);
    EXPECT_EQ(pf::current_pid(), it->ppid);
    EXPECT_TRUE(it->env.empty());
    EXPECT_TRUE(it->argv.empty());
    auto no_env = pf::process_info(p->pid(), pf::pf_cmdline);
    ASSERT_TRUE(no_env.has_value());
    EXPECT_TRUE(no_env->env.empty());
    EXPECT_FALSE(no_env->argv.empty());
}

TEST(ProcessTable, SignalsByIdEndTheChild) {
    using Stop = bool (*)(uint32_t);
    const std::pair<const char*, Stop> cases[] = {{"terminate", pf::terminate_process},
                                                  {"kill", pf::kill_process}};
    for (const auto& [what, stop] : cases) {
        SCOPED_TRACE(what);
        auto p = pf::Process::start(child_options({"sleep", "60000"}));
        ASSERT_TRUE(p);
        const uint32_t pid = p->pid();
        EXPECT_TRUE(pf::process_alive(pid));
        EXPECT_FALSE(pf::wait_process_gone(pid, 50));
        EXPECT_TRUE(stop(pid));
        // Gone even before its parent has collected its exit status.
        EXPECT_TRUE(pf::wait_process_gone(pid, 10000));
        EXPECT_FALSE(pf::process_alive(pid));
        EXPECT_TRUE(p->wait_for(10000));
    }
}

TEST(ProcessTable, UnusableIdsAddressNothing) {
    EXPECT_TRUE(pf::process_alive(pf::current_pid()));
    // 0 and ids that do not fit a signed id would address groups or everyone: never a process.
    for (uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(pf::process_alive(pid));
        if (pid != 0) {
            EXPECT_FALSE(pf::process_info(pid).has_value());
        }
        EXPECT_TRUE(pf::wait_process_gone(pid, 0));
    }
}
