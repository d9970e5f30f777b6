// The console's power, lock and rename commands through their rows, against stand-ins of the
// system programs first on the search path and a scratch hosts file: the exact programs and
// arguments, and the lines printed. The real programs are never reached; the real hosts file
// is checked to be untouched.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "core/command.h"
#include "platform/system_info.h"
#include "support/standin.h"
#include "support/test_util.h"
#include "system/system_actions.h"
#include "system/system_commands.h"

namespace {

using noru::test::StandIns;
using Args = std::vector<std::string>;

const std::vector<std::string> kTools = {"systemctl", "shutdown", "hostnamectl", "loginctl"};

const noru::CommandTable& table() {
    static const noru::CommandTable t = [] {
        auto defs = noru::system::commands();
        std::vector<std::string> order;
        for (const auto& d : defs) order.push_back(d.id);
        defs.push_back(noru::unknown_command());
        order.push_back("unknown");
        return noru::CommandTable(std::move(defs), order);
    }();
    return t;
}

long long mtime_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

class SystemCommands : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(standins_.shadowing(&why)) << why;
        hosts_ = scratch_.file("hosts");
        noru::test::write_file(hosts_, "127.0.0.1\tlocalhost\n127.0.1.1\told-pc\n");
        noru::system::SystemTools t;
        t.rename.hosts_file = hosts_;
        noru::system::set_system_tools(t);
        real_hosts_mtime_ = mtime_of("/etc/hosts");
    }
    void TearDown() override {
        noru::system::set_system_tools({});
        EXPECT_EQ(real_hosts_mtime_, mtime_of("/etc/hosts"));
    }

    // The lines the command printed.
    std::string run(const std::string& cmd) {
        testing::internal::CaptureStdout();
        try {
            table().dispatch(cmd, noru::CommandContext{nullptr, agent_});
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }

    StandIns standins_{kTools};
    noru::test::TempDir scratch_;
    std::string hosts_;
    long long real_hosts_mtime_ = -1;
    noru::AgentContext agent_;
};

TEST_F(SystemCommands, PowerAndLockRowsStartTheirProgramsWithTheExactArguments) {
    struct Case {
        std::string cmd, program;
        Args args;
    };
    const Case cases[] = {
        // The bare words go through the shell with a one-second delay ...
        {"shutdown", "shutdown", {"/s", "/t", "1"}},
        {"restart", "shutdown", {"/r", "/t", "1"}},
        // ... the double-underscore forms are the immediate forced action.
        {"__shutdown__", "systemctl", {"poweroff", "-i"}},
        {"__poweroff__", "systemctl", {"poweroff", "-i"}},
        {"__power_off__", "systemctl", {"poweroff", "-i"}},
        {"__restart__", "systemctl", {"reboot", "-i"}},
        {"__reboot__", "systemctl", {"reboot", "-i"}},
        {"lock", "loginctl", {"lock-session"}},
    };
    standins_.set_env("XDG_SESSION_ID", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        standins_.clear_runs();
        EXPECT_EQ("", run(c.cmd));
        EXPECT_TRUE(standins_.ran_once(c.program, c.args));
    }
}

TEST_F(SystemCommands, AFailureToStartIsPrintedAndTheConnectionStays) {
    noru::test::TempDir empty;
    noru::platform::env_set("PATH", empty.path());  // restored with the stand-ins
    EXPECT_EQ("shutdown error: program not found: systemctl\n", run("__shutdown__"));
    EXPECT_EQ("restart error: program not found: systemctl\n", run("__reboot__"));
    EXPECT_EQ("lock error: program not found: loginctl\n", run("lock"));
}

TEST_F(SystemCommands, RenameSetsTheNameAndRestartsOnlyWhenAsked) {
    struct Case {
        std::string cmd;
        bool reboot;
    };
    const Case cases[] = {
        {"__rename_computer__|PC-01", false},
        {"__rename_computer__| PC-01 |reboot=0", false},
        {"__rename_computer__|PC-01|REBOOT=1", true},
        {"__rename_computer__|PC-01|x| Reboot=1 ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        standins_.clear_runs();
        EXPECT_EQ("[rename] Đã đổi tên máy thành 'PC-01'\n", run(c.cmd));
        auto runs = standins_.wait_runs(c.reboot ? 2 : 1);
        ASSERT_EQ(c.reboot ? 2u : 1u, runs.size());
        EXPECT_EQ("hostnamectl", runs[0].name);
        EXPECT_EQ((Args{"set-hostname", "PC-01"}), runs[0].args);
        if (c.reboot) {
            EXPECT_EQ("shutdown", runs[1].name);
            EXPECT_EQ((Args{"-r", "now"}), runs[1].args);
        }
        EXPECT_EQ("127.0.0.1\tlocalhost\n127.0.1.1\tPC-01\n", noru::test::read_file(hosts_));
    }
}

TEST_F(SystemCommands, ANameThatBreaksTheRuleIsRefusedAndNothingRuns) {
    const char* names[] = {"-PC", "PC-", "12345", "", "LAB3-STUDENT-123", "PC 01", "PC;reboot"};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ("[rename] Tên máy KHÔNG hợp lệ: '" + name + "'\n",
                  run("__rename_computer__|" + name + "|reboot=1"));
    }
    EXPECT_EQ("[rename] Tên máy KHÔNG hợp lệ: ''\n", run("__rename_computer__|"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(standins_.runs().empty());
    EXPECT_EQ("127.0.0.1\tlocalhost\n127.0.1.1\told-pc\n", noru::test::read_file(hosts_));
}

TEST_F(SystemCommands, AFailedRenameIsPrintedAndNeverRestarts) {
    standins_.exit_code("hostnamectl", 1);
    standins_.prints("hostnamectl", "", "Access denied\n");
    EXPECT_EQ("[rename] LỖI đổi tên: hostnamectl lỗi: Access denied\n",
              run("__rename_computer__|PC-01|reboot=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto runs = standins_.runs();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ("hostnamectl", runs[0].name);
}

}  // namespace
