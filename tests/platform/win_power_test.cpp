// Power, lock and rename on Windows, under Wine: stand-ins of shutdown, powershell and wmic
// first on the search path (or named directly), the real command interpreter, and the last
// reboot method's system call replaced, so that nothing here can restart a machine.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

const std::vector<std::string> kTools = {"shutdown", "powershell", "wmic"};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(WinPower, PowerOffAndRestartStartShutdownWithTheExactArguments) {
    struct Case {
        bool (*act)(std::string*, const std::string&);
        Args args;
    };
    const Case cases[] = {
        {pf::start_power_off, {"/s", "/t", "0", "/f"}},
        {pf::start_restart, {"/r", "/t", "0", "/f"}},
    };
    for (const auto& c : cases) {
        StandIns s(kTools);
        REQUIRE_STANDINS(s);
        std::string err;
        ASSERT_TRUE(c.act(&err, s.path("shutdown"))) << err;
        EXPECT_TRUE(s.ran_once("shutdown", c.args));
    }
}

TEST(WinPower, SystemProgramsAreTakenFromTheSystemFolder) {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string dir = std::filesystem::path(std::wstring(buf, n)).u8string();
    EXPECT_EQ(dir + "\\shutdown.exe", pf::system_program("shutdown.exe"));
    EXPECT_EQ(dir + "\\WindowsPowerShell\\v1.0\\powershell.exe",
              pf::system_program("WindowsPowerShell\\v1.0\\powershell.exe"));
    // Not the working folder's copy, whatever it holds.
    EXPECT_EQ(0u, pf::system_program("cmd.exe").find(dir));
}

TEST(WinPower, ShellLinesGoThroughTheCommandInterpreter) {
    for (const std::string flag : {"/s", "/r"}) {
        StandIns s(kTools);
        REQUIRE_STANDINS(s);
        pf::run_shell_line("shutdown " + flag + " /t 1");
        EXPECT_TRUE(s.ran_once("shutdown", {flag, "/t", "1"}, 20000));
    }
}

TEST(WinReboot, TriesEachMethodInTurn) {
    struct Case {
        int shutdown_exit, powershell_exit;
        bool call_result;
        int method;
        size_t runs;
        bool called;
    };
    const Case cases[] = {
        {0, 0, true, 1, 1, false},
        {1, 0, true, 2, 2, false},
        {1, 1, true, 3, 2, true},
        {1, 1, false, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        StandIns s(kTools);
        s.exit_code("shutdown", c.shutdown_exit);
        s.exit_code("powershell", c.powershell_exit);
        std::vector<std::pair<unsigned, unsigned>> calls;
        pf::RebootTools t;
        t.shutdown_exe = s.path("shutdown");
        t.powershell = s.path("powershell");
        t.exit_windows = [&](unsigned flags, unsigned reason) {
            calls.emplace_back(flags, reason);
            return c.call_result;
        };
        EXPECT_EQ(c.method, pf::force_reboot_now(t));
        auto runs = s.runs();
        ASSERT_EQ(c.runs, runs.size());
        EXPECT_EQ("shutdown", runs[0].name);
        EXPECT_EQ((Args{"/r", "/t", "0", "/f"}), runs[0].args);
        if (c.runs > 1) {
            EXPECT_EQ("powershell", runs[1].name);
            EXPECT_EQ((Args{"-NoProfile", "-Command", "Restart-Computer -Force"}), runs[1].args);
        }
        if (c.called) {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(18u, calls[0].first);  // EWX_REBOOT | EWX_FORCEIFHUNG
            EXPECT_EQ(0u, calls[0].second);
            // The privilege was switched on before the call.
            EXPECT_TRUE(pf::shutdown_privilege_enabled());
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST(WinReboot, ShutdownPrivilegeIsEnabledInTheToken) {
    std::string err;
    EXPECT_TRUE(pf::enable_shutdown_privilege(&err)) << err;
    EXPECT_TRUE(pf::shutdown_privilege_enabled());
}

TEST(WinLock, LockWorkStationIsCalledAndAFailureReported) {
    std::string err;
    const bool locked = pf::lock_workstation(&err);
    std::printf("LockWorkStation here: %s\n", locked ? "locked" : err.c_str());
    if (locked) {
        EXPECT_TRUE(err.empty());
        return;
    }
    // Wine has no workstation lock: the call fails, and says so.
    EXPECT_EQ(0u, err.rfind("LockWorkStation: ", 0)) << err;
    EXPECT_GT(err.size(), std::string("LockWorkStation: ").size());
}

struct RenameRoom {
    StandIns s{kTools};
    noru::test::TempDir dir;
    pf::RenameOptions o;
    RenameRoom(bool admin) {
        o.powershell = s.path("powershell");
        o.elevated_powershell = s.path("powershell");
        o.wmic = s.path("wmic");
        o.shutdown_exe = s.path("shutdown");
        o.result_dir = dir.file("ProgramData\\NORU");
        o.unix_time = [] { return 1700000000LL; };
        o.is_admin = [admin] { return admin; };
        s.set_env("COMPUTERNAME", "OLD-PC");
        s.show_env("NORU_NEW_COMPUTER_NAME");
    }
    std::string result_file() const { return o.result_dir + "\\rename_result_1700000000.json"; }
};

const Args kDomainCheck = {"-NoProfile", "-Command",
                           "[bool](Get-WmiObject Win32_ComputerSystem).PartOfDomain"};

TEST(WinRename, ADomainMemberIsRefusedWithoutAnythingElse) {
    for (bool admin : {true, false}) {
        RenameRoom room(admin);
        REQUIRE_STANDINS(room.s);
        room.s.prints("powershell", "True\r\n");
        auto r = pf::rename_computer_system("PC-01", true, room.o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("Máy đã join DOMAIN – cần domain admin để đổi tên.", r.message);
        auto runs = room.s.runs();
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ(kDomainCheck, runs[0].args);
    }
}

TEST(WinRename, AnAdministratorRenamesThroughPowerShellWithTheNameInItsEnvironment) {
    for (bool reboot : {false, true}) {
        SCOPED_TRACE(reboot);
        RenameRoom room(true);
        REQUIRE_STANDINS(room.s);
        room.s.prints("powershell", "False\r\n");
        auto r = pf::rename_computer_system("PC-01", reboot, room.o);
        EXPECT_TRUE(r.ok) << r.message;
        auto runs = room.s.wait_runs(reboot ? 3 : 2);
        ASSERT_EQ(reboot ? 3u : 2u, runs.size());
        EXPECT_EQ(kDomainCheck, runs[0].args);
        ASSERT_EQ(5u, runs[1].args.size());
        EXPECT_EQ((Args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}),
                  Args(runs[1].args.begin(), runs[1].args.begin() + 4));
        const std::string& script = runs[1].args[4];
        EXPECT_NE(std::string::npos, script.find("$ErrorActionPreference = 'Stop'")) << script;
        EXPECT_NE(std::string::npos,
                  script.find("Rename-Computer -NewName $env:NORU_NEW_COMPUTER_NAME -Force"));
        EXPECT_EQ(std::string::npos, script.find("PC-01"));
        EXPECT_EQ("PC-01", runs[1].env["NORU_NEW_COMPUTER_NAME"]);
        if (reboot) {
            EXPECT_EQ("shutdown", runs[2].name);
            EXPECT_EQ((Args{"/r", "/t", "0", "/f"}), runs[2].args);
        }
    }
}

TEST(WinRename, PowerShellFailingFallsBackToWmicThroughTheInterpreter) {
    for (int wmic_exit : {0, 1}) {
        SCOPED_TRACE(wmic_exit);
        RenameRoom room(true);
        REQUIRE_STANDINS(room.s);
        room.s.exit_code("powershell", 1);
        room.s.prints("powershell", "", "Rename-Computer : Access is denied.\r\n");
        room.s.exit_code("wmic", wmic_exit);
        room.s.prints("wmic", "", wmic_exit ? "No Instance(s) Available.\r\n" : "");
        auto r = pf::rename_computer_system("PC-01", false, room.o);
        auto wmic = room.s.runs_of("wmic");
        ASSERT_EQ(1u, wmic.size()) << r.message;
        // Through the real interpreter, which put in the current name.
        EXPECT_NE(std::string::npos,
                  wmic[0].raw.find("computersystem where name=\"OLD-PC\" call rename "
                                   "name=\"PC-01\""))
            << wmic[0].raw;
        EXPECT_EQ((Args{"computersystem", "where", "name=OLD-PC", "call", "rename", "name=PC-01"}),
                  wmic[0].args);
        if (wmic_exit == 0) {
            EXPECT_TRUE(r.ok) << r.message;
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(
                "PowerShell lỗi: Rename-Computer : Access is denied.; WMIC lỗi: No "
                "Instance(s) Available.",
                r.message);
        }
    }
}

TEST(WinRename, TheElevatedPathRunsTheScriptAndReadsTheResultFile) {
    struct Case {
        std::string result;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"ok\":1,\"msg\":\"renamed OLD-PC-\\u003ePC-01\"}", true,
         "renamed OLD-PC->PC-01"},
        {"{\"ok\":0,\"msg\":\"Truy cập bị từ chối\"}", false, "Truy cập bị từ chối"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        RenameRoom room(false);
        REQUIRE_STANDINS(room.s);
        room.s.prints("powershell", "False\r\n");
        room.s.set_env("NORU_STANDIN_RESULT", "hex:" + hex(c.result));
        room.s.set_env("NORU_STANDIN_RESULT_DELAY_MS", "1500");
        room.o.elevated_time_limit_s = 20;
        auto r = pf::rename_computer_system("PC-01", true, room.o);
        EXPECT_EQ(c.ok, r.ok);
        EXPECT_EQ(c.message, r.message);
        auto runs = room.s.runs();
        ASSERT_EQ(2u, runs.size());
        EXPECT_EQ(kDomainCheck, runs[0].args);
        // The generated script, whole, as PowerShell's command argument.
        EXPECT_EQ((Args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                        pf::elevated_rename_script("PC-01", room.result_file(), true)}),
                  runs[1].args);
        // The result file stays.
        EXPECT_EQ(c.result, noru::test::read_file(room.result_file()));
    }
}

TEST(WinRename, ADeclinedOrSilentElevationFails) {
    {
        RenameRoom room(false);
        room.o.elevated_powershell = room.dir.file("no_such_program.exe");
        const auto start = std::chrono::steady_clock::now();
        auto r = pf::rename_computer_system("PC-01", false, room.o);
        EXPECT_EQ("Không thể bật PowerShell elevated (ShellExecute thất bại).", r.message);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    {
        RenameRoom room(false);
        room.o.elevated_time_limit_s = 2;
        const auto start = std::chrono::steady_clock::now();
        auto r = pf::rename_computer_system("PC-01", false, room.o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("Hết thời gian đợi phản hồi elevated script.", r.message);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(2u, room.s.wait_runs(2).size());
    }
    EXPECT_FALSE(pf::valid_computer_name("PC 01"));
    RenameRoom room(true);
    EXPECT_FALSE(pf::rename_computer_system("PC 01", false, room.o).ok);
    EXPECT_TRUE(room.s.runs().empty());
}

}  // namespace
