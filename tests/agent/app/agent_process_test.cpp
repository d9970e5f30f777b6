// The whole agent against the console simulator on loopback: a command whose handler fails
// without being caught ends the connection and the agent comes back; SIGTERM runs the clean-up
// and ends the agent with code 0.
//
// The agent runs in a PID namespace of its own (root), so that its clean-up's process sweep
// sees only its own children and never the ffmpeg or ffplay of other tests. It has a remembered
// console on loopback and so never broadcasts discovery.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/line_process.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;

const char kLost[] = "💥 Mất kết nối với máy chủ. Lỗi: ";
// Printed by the first step of the clean-up (the thumbnail sender's stop).
const char kSenderStopped[] = "🛑 mini_screen_sender stop() gọi xong.";

class AgentProcess : public testing::Test {
  protected:
    void SetUp() override {
        auto d = noru::platform::env_get("DISPLAY");
        if (!d || d->empty()) GTEST_SKIP() << "needs an X server (DISPLAY)";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
        unshare_ = noru::platform::find_in_path("unshare");
        if (unshare_.empty()) GTEST_SKIP() << "no unshare";

        console_ = std::make_unique<LineProcess>(
            std::vector<std::string>{noru::test::bin_dir() + "/console_sim", "--bind", "127.0.0.1",
                                     "--control-port", "0", "--no-discovery"},
            std::vector<std::pair<std::string, std::string>>{}, /*stdin_pipe=*/true);
        auto listen = console_->wait_prefix("LISTEN ", 10s);
        ASSERT_TRUE(listen) << console_->dump();
        const int port = std::stoi(listen->substr(listen->rfind(' ') + 1));

        home_ = dir_.file("home");
        const std::string home = home_, tmp = dir_.file("tmp");
        noru::platform::make_dirs(home + "/.config/NORU");
        noru::platform::make_dirs(tmp);
        nlohmann::ordered_json profile = {
            {"preferred_server", {{"ip", "127.0.0.1"}, {"port", port}}}};
        noru::test::write_file(home + "/.config/NORU/client_profile.json", profile.dump(2));
        agent_ = std::make_unique<LineProcess>(
            std::vector<std::string>{unshare_, "--pid", "--fork", "--mount-proc", "--kill-child",
                                     noru::test::bin_dir() + "/Norudesk"},
            std::vector<std::pair<std::string, std::string>>{
                {"HOME", home},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"TMPDIR", tmp},
                {"USERNAME", "hs_app"},
                {"NORU_NO_MODAL_BOXES", "1"},
                {"QT_QPA_PLATFORM", "xcb"}});
        ASSERT_TRUE(agent_->started()) << agent_->start_error();
        ASSERT_TRUE(console_->wait_prefix("PORTS 1 ", 30s)) << console_->dump() << agent_->dump();
    }

    // The agent itself: the child of the unshare process.
    uint32_t agent_pid() {
        const uint32_t parent = agent_->proc()->pid();
        for (const auto& p : noru::platform::list_processes())
            if (p.ppid == parent) return p.pid;
        return 0;
    }

    size_t count_lines(const std::string& line, size_t from) {
        auto lines = agent_->lines();
        return static_cast<size_t>(
            std::count(lines.begin() + static_cast<long>(from), lines.end(), line));
    }

    std::string unshare_;
    std::string home_;
    noru::test::TempDir dir_;
    std::unique_ptr<LineProcess> console_;
    std::unique_ptr<LineProcess> agent_;
};

TEST_F(AgentProcess, UncaughtHandlerFailureEndsTheConnectionAndTheAgentReconnects) {
    console_->write_stdin("cmd __group_voice__|start|127.0.0.1|x\n");
    EXPECT_TRUE(
        agent_->wait_prefix("RAW __group_voice__ CMD: '__group_voice__|start|127.0.0.1|x'", 10s))
        << agent_->dump();
    EXPECT_TRUE(agent_->wait_prefix(kLost, 10s)) << agent_->dump();
    EXPECT_TRUE(console_->wait_prefix("CLOSED 1 ", 10s)) << console_->dump();
    EXPECT_TRUE(console_->wait_prefix("CONNECTED 2 127.0.0.1:", 15s)) << console_->dump();
    EXPECT_TRUE(console_->wait_prefix("PORTS 2 ", 10s)) << console_->dump();
}

TEST_F(AgentProcess, TheAudioLogFolderIsMadeAtStartUp) {
    // No audio was started: the folder comes from the start-up alone.
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "/.noru_logs")) << agent_->dump();
}

TEST_F(AgentProcess, CaughtFailureKeepsTheConnection) {
    console_->write_stdin("cmd __netfilter_apply__|not json\n");
    EXPECT_TRUE(agent_->wait_prefix("netfilter_apply err: ", 10s)) << agent_->dump();
    console_->write_stdin("cmd __set_display_name__|Hà\n");
    EXPECT_TRUE(console_->wait_prefix("ATTEND 1 Hà", 10s)) << console_->dump();
    EXPECT_FALSE(console_->wait_prefix("CLOSED 1 ", 200ms));
}

TEST_F(AgentProcess, SigtermRunsTheCleanUpAndExitsWithCodeZero) {
    const uint32_t pid = agent_pid();
    ASSERT_NE(pid, 0u);
    const size_t before = agent_->line_count();
    ASSERT_TRUE(noru::platform::terminate_process(pid));
    int code = -1;
    ASSERT_TRUE(agent_->wait_exit(20s, &code)) << agent_->dump();
    EXPECT_EQ(code, 0) << agent_->dump();
    EXPECT_GE(count_lines(kSenderStopped, before), 1u) << agent_->dump();
    EXPECT_TRUE(console_->wait_prefix("CLOSED 1 ", 10s)) << console_->dump();
}

// A teacher's file reaches the transfer folder and is reported; the teacher lists the folder
// and collects the file back.
TEST_F(AgentProcess, OfferedFileArrivesAndIsCollectedBack) {
    const std::string body(300000, 'k');
    noru::test::write_file(dir_.file("bài tập.txt"), body);
    console_->write_stdin("offer " + dir_.file("bài tập.txt") + "|name=Bài tập 1.txt|xfer=3\n");
    ASSERT_TRUE(console_->wait_prefix("FILEOK 1 3|Bài tập 1.txt", 20s))
        << console_->dump() << agent_->dump();
    const std::string landed = dir_.file("tmp") + "/NORU/transfer_files/Bài tập 1.txt";
    EXPECT_EQ(noru::test::read_file(landed), body);

    console_->write_stdin("collect_list 3\n");
    EXPECT_TRUE(
        console_->wait_prefix("COLLECTLIST 1 xfer=3|files=[\"B\\u00e0i t\\u1eadp 1.txt\"]", 10s))
        << console_->dump() << agent_->dump();
    console_->write_stdin("collect 3 Bài tập 1.txt\n");
    EXPECT_TRUE(console_->wait_prefix("COLLECTED 1 name=Bài tập 1.txt size=300000 ", 20s))
        << console_->dump();
    EXPECT_TRUE(console_->wait_prefix("COLLECTDONE 1 xfer=3|ok=1|err=", 20s))
        << console_->dump() << agent_->dump();
}

}  // namespace
