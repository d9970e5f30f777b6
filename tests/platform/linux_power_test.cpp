// Power, lock and rename on Linux, against stand-ins first on the search path (they record
// their arguments; the real programs are never reached) and a scratch hosts file.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/computer_name.h"
#include "platform/power.h"
#include "platform/system_info.h"
#include "support/standin.h"
#include "support/test_util.h"

namespace pf = noru::platform;
using noru::test::StandIns;
using Args = std::vector<std::string>;

namespace {

const std::vector<std::string> kTools = {"systemctl", "shutdown", "hostnamectl", "loginctl"};

long long mtime_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void set_old_mtime(const std::string& path) {
    struct utimbuf t {
        1000000000, 1000000000
    };
    ::utime(path.c_str(), &t);
}

TEST(LinuxPower, EachActionStartsItsProgramWithTheExactArguments) {
    struct Case {
        const char* what;
        void (*act)();
        std::string program;
        Args args;
    };
    const Case cases[] = {
        {"power off", [] { EXPECT_TRUE(pf::start_power_off()); }, "systemctl", {"poweroff", "-i"}},
        {"restart", [] { EXPECT_TRUE(pf::start_restart()); }, "systemctl", {"reboot", "-i"}},
        {"shell shutdown",
         [] { pf::run_shell_line("shutdown /s /t 1"); },
         "shutdown",
         {"/s", "/t", "1"}},
        {"shell restart",
         [] { pf::run_shell_line("shutdown /r /t 1"); },
         "shutdown",
         {"/r", "/t", "1"}},
        {"reboot now", [] { EXPECT_EQ(1, pf::force_reboot_now()); }, "shutdown", {"-r", "now"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandIns s(kTools);
        REQUIRE_STANDINS(s);
        c.act();
        EXPECT_TRUE(s.ran_once(c.program, c.args));
    }
}

TEST(LinuxPower, AMissingProgramIsReportedNotRun) {
    noru::test::TempDir empty;
    StandIns s({"loginctl"});
    pf::env_set("PATH", empty.path());  // restored by the stand-ins' end
    std::string err;
    EXPECT_FALSE(pf::start_power_off(&err));
    EXPECT_NE(std::string::npos, err.find("systemctl")) << err;
    err.clear();
    EXPECT_FALSE(pf::start_restart(&err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(0, pf::force_reboot_now());
    err.clear();
    EXPECT_FALSE(pf::lock_workstation(&err));
    EXPECT_FALSE(err.empty());
}

TEST(LinuxLock, LocksTheSessionThroughLoginctl) {
    struct Case {
        std::optional<std::string> session;
        int exit;
        Args args;
        bool ok;
    };
    const Case cases[] = {
        {std::string("c7"), 0, {"lock-session", "c7"}, true},
        {std::nullopt, 0, {"lock-session"}, true},
        {std::string(""), 1, {"lock-session"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session.value_or("<unset>"));
        StandIns s(kTools);
        REQUIRE_STANDINS(s);
        s.set_env("XDG_SESSION_ID", c.session);
        s.exit_code("loginctl", c.exit);
        std::string err;
        EXPECT_EQ(c.ok, pf::lock_workstation(&err)) << err;
        if (!c.ok) {
            EXPECT_NE(std::string::npos, err.find("exit status 1")) << err;
        }
        auto runs = s.runs();
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ("loginctl", runs[0].name);
        EXPECT_EQ(c.args, runs[0].args);
    }
}

TEST(LinuxRename, SetsTheHostnameAndRewritesTheHostsFileOnlyWhenItChanges) {
    struct Case {
        std::string hosts_before, hosts_after;
        bool rewritten;
    };
    const Case cases[] = {
        {"127.0.0.1\tlocalhost\n127.0.1.1\told-pc\n", "127.0.0.1\tlocalhost\n127.0.1.1\tPC-01\n",
         true},
        {"127.0.0.1\tlocalhost\n127.0.1.1\tPC-01\n", "127.0.0.1\tlocalhost\n127.0.1.1\tPC-01\n",
         false},
        {"127.0.0.1\tlocalhost\n", "127.0.0.1\tlocalhost\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts_before);
        StandIns s(kTools);
        REQUIRE_STANDINS(s);
        noru::test::TempDir scratch;
        pf::RenameOptions o;
        o.hosts_file = scratch.file("hosts");
        noru::test::write_file(o.hosts_file, c.hosts_before);
        set_old_mtime(o.hosts_file);
        const long long before = mtime_ns(o.hosts_file);

        auto r = pf::rename_computer_system("PC-01", true, o);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ("", r.message);
        auto runs = s.runs();
        // The name as one argument of its own, and no restart started here.
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ("hostnamectl", runs[0].name);
        EXPECT_EQ((Args{"set-hostname", "PC-01"}), runs[0].args);
        EXPECT_EQ(c.hosts_after, noru::test::read_file(o.hosts_file));
        EXPECT_EQ(c.rewritten, mtime_ns(o.hosts_file) != before);
    }
}

TEST(LinuxRename, AFailingHostnamectlLeavesTheHostsFileAlone) {
    StandIns s(kTools);
    REQUIRE_STANDINS(s);
    s.exit_code("hostnamectl", 1);
    s.prints("hostnamectl", "", "Could not set static hostname: Access denied\n");
    noru::test::TempDir scratch;
    pf::RenameOptions o;
    o.hosts_file = scratch.file("hosts");
    noru::test::write_file(o.hosts_file, "127.0.1.1\told-pc\n");
    auto r = pf::rename_computer_system("PC-01", false, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("hostnamectl lỗi: Could not set static hostname: Access denied", r.message);
    EXPECT_EQ("127.0.1.1\told-pc\n", noru::test::read_file(o.hosts_file));

    // Without any text of its own the exit status stands for the error.
    s.prints("hostnamectl", "", "");
    s.exit_code("hostnamectl", 3);
    r = pf::rename_computer_system("PC-01", false, o);
    EXPECT_EQ("hostnamectl lỗi: exit status 3", r.message);

    // A missing hosts file is no failure.
    s.exit_code("hostnamectl", 0);
    o.hosts_file = scratch.file("no/such/hosts");
    EXPECT_TRUE(pf::rename_computer_system("PC-01", false, o).ok);
}

TEST(LinuxRename, ANameThatBreaksTheRuleRunsNothing) {
    StandIns s(kTools);
    REQUIRE_STANDINS(s);
    noru::test::TempDir scratch;
    pf::RenameOptions o;
    o.hosts_file = scratch.file("hosts");
    for (const char* bad : {"-PC", "12345", "PC;reboot", "--help"}) {
        auto r = pf::rename_computer_system(bad, false, o);
        EXPECT_FALSE(r.ok) << bad;
    }
    EXPECT_TRUE(s.runs().empty());
    EXPECT_FALSE(pf::is_domain_joined());
    EXPECT_EQ("Windows only",
              pf::run_powershell_elevated_and_wait("x", scratch.file("r.json"), 1).message);
}

}  // namespace
