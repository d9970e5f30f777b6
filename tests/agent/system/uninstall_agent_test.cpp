// The agent program on Linux: the console's UNINSTALL_CLIENT ends it at once with exit code 0,
// without any dialog, and removes nothing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/line_process.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;
namespace fs = std::filesystem;

TEST(AgentUninstall, TheConsolesRequestEndsTheAgentWithCodeZeroAndRemovesNothing) {
    auto d = noru::platform::env_get("DISPLAY");
    if (!d || d->empty()) GTEST_SKIP() << "needs an X server (DISPLAY)";
    LineProcess console({noru::test::bin_dir() + "/console_sim", "--bind", "127.0.0.1",
                         "--control-port", "0", "--no-discovery"},
                        {}, /*stdin_pipe=*/true);
    auto listen = console.wait_prefix("LISTEN ", 10s);
    ASSERT_TRUE(listen) << console.dump();
    const int port = std::stoi(listen->substr(listen->rfind(' ') + 1));

    noru::test::TempDir dir;
    const std::string home = dir.file("home"), tmp = dir.file("tmp");
    fs::create_directories(home + "/.config/NORU");
    fs::create_directories(tmp);
    const std::string profile = home + "/.config/NORU/client_profile.json";
    noru::test::write_file(
        profile,
        nlohmann::json{{"preferred_server", {{"ip", "127.0.0.1"}, {"port", port}}}}.dump(2));
    LineProcess agent({noru::test::bin_dir() + "/Norudesk"},
                      {{"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       {"TMPDIR", tmp},
                       {"USERNAME", "hs_go"},
                       {"NORU_NO_MODAL_BOXES", "1"},
                       {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(console.wait_prefix("PORTS 1 ", 30s)) << console.dump() << agent.dump();

    console.write_stdin("cmd UNINSTALL_CLIENT\n");
    int code = -1;
    ASSERT_TRUE(agent.wait_exit(10s, &code)) << agent.dump();
    EXPECT_EQ(0, code);
    EXPECT_TRUE(agent.wait_prefix("📥 Nhận lệnh: UNINSTALL_CLIENT", 1s)) << agent.dump();
    EXPECT_TRUE(console.wait_prefix("CLOSED 1 ", 10s)) << console.dump();
    // Nothing removed: the program, its resources and the profile are where they were.
    EXPECT_TRUE(fs::exists(noru::test::bin_dir() + "/Norudesk"));
    EXPECT_TRUE(fs::exists(noru::test::bin_dir() + "/img"));
    EXPECT_TRUE(fs::exists(profile));
    // It ended there: no clean-up and no reconnection followed the command.
    const auto lines = agent.lines();
    const auto at = std::find(lines.begin(), lines.end(), "📥 Nhận lệnh: UNINSTALL_CLIENT");
    ASSERT_NE(lines.end(), at);
    for (auto l = at + 1; l != lines.end(); ++l)
        for (const char* later : {"💥 Mất kết nối", "mini_screen_sender stop()", "🎉 Đã kết nối"})
            EXPECT_EQ(std::string::npos, l->find(later)) << agent.dump();
}

}  // namespace
