// The media player's command line and IPC messages, byte for byte, against a stand-in mpv
// that serves the endpoint (a named pipe on Windows, a Unix socket elsewhere) and records.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/text.h"
#include "media/media_commands.h"
#include "media/media_viewer.h"
#include "media_test_util.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MediaProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string exe = platform::is_windows ? "mpv.exe" : "mpv";
        const fs::path standin =
            fs::u8path(test::bin_dir()) /
            (platform::is_windows ? "noru_mpv_standin.exe" : "noru_mpv_standin");
        ASSERT_TRUE(fs::exists(standin)) << standin;
        fs::copy_file(standin, fs::u8path(bin_.file(exe)));
        saved_path_ = platform::env_get("PATH").value_or("");
        platform::env_set("PATH", bin_.path() + (platform::is_windows ? ";" : ":") + saved_path_);
        platform::env_set("NORU_MPV_STANDIN_LOG", log_);
        ASSERT_EQ(media_viewer::locate_mpv(), bin_.file(exe));
        media::media_seek_limiter().reset();
    }
    void TearDown() override {
        media_viewer::stop();
        platform::env_set("PATH", saved_path_);
        platform::env_unset("NORU_MPV_STANDIN_LOG");
    }
    // The recorded lines once `count` message lines (not counting argv and env) are there.
    std::vector<std::string> messages(size_t count) {
        std::vector<std::string> got;
        test::wait_until(
            [&] {
                got.clear();
                for (const std::string& l : split_lines(test::read_file(log_)))
                    if (starts_with(l, "{")) got.push_back(l);
                return got.size() >= count;
            },
            5000ms);
        return got;
    }
    // Runs the open command and returns its first `count` messages. The agent waits 2 s for the
    // player's endpoint and then sends anyway; a start slower than that (Wine on a busy
    // machine) receives nothing, and the open is tried again on a fresh log.
    std::vector<std::string> open_and_read(const std::string& command, size_t count) {
        std::vector<std::string> got;
        for (int attempt = 0; attempt < 3 && got.empty(); ++attempt) {
            if (attempt > 0) {
                media_viewer::stop();
                test::write_file(log_, "");
            }
            test::run_media_command(command);
            got = messages(count);
        }
        return got;
    }
    std::vector<std::string> logged_argv() {
        for (const std::string& l : split_lines(test::read_file(log_)))
            if (starts_with(l, "argv\t")) return split(l.substr(5), '\t');
        return {};
    }

    test::TempDir bin_, tmp_;
    std::string log_ = tmp_.file("mpv.log");
    std::string saved_path_;
};

TEST_F(MediaProtocolTest, APlayerThatExitsAtOnceIsNotReportedReady) {
    platform::env_set("NORU_MPV_STANDIN_EXIT", "1");
    testing::internal::CaptureStdout();
    std::string error;
    try {
        media_viewer::open_url(tmp_.file("clip.mp4"));
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    platform::env_unset("NORU_MPV_STANDIN_EXIT");
    // The open fails as one that could not start (the dispatcher prints it as the open error).
    EXPECT_EQ(error, "❌ mpv không tồn tại hoặc không chạy được");
    EXPECT_EQ(printed.find("IPC ready: True"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[media_viewer] mpv exited at once, exit code 2"), std::string::npos)
        << printed;
    // Reaped and forgotten: nothing is left of it, and no command goes anywhere.
    EXPECT_EQ(media_viewer::player_pid(), 0u);
    EXPECT_EQ(media_viewer::current_endpoint(), "");
}

TEST_F(MediaProtocolTest, OpenStartsMpvAsSaidAndSendsTheSequence) {
    const std::vector<std::string> sent =
        open_and_read("__media_open__| http://m/a.mp4 | pos=12.5|spd=1.5|vol=40", 4);
    const std::string ep = media_viewer::ipc_endpoint();
    EXPECT_EQ(ep, platform::is_windows
                      ? "\\\\.\\pipe\\noru_mpv_" + std::to_string(platform::current_pid())
                      : platform::path_join(
                            platform::temp_dir(),
                            "noru_mpv_" + std::to_string(platform::current_pid()) + ".sock"));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"command": ["set_property", "pause", true]})",
                        R"({"command": ["set_property", "time-pos", 12.5]})",
                        R"({"command": ["set_property", "speed", 1.5]})",
                        R"({"command": ["set_property", "volume", 40.0]})",
                    }))
        << test::read_file(log_);
    EXPECT_EQ(logged_argv(),
              (std::vector<std::string>{
                  "http://m/a.mp4", "--force-window=yes", "--autofit=80%", "--geometry=50%:50%",
                  "--no-terminal", "--input-ipc-server=" + ep, "--keep-open=no", "--idle=no",
                  "--msg-level=all=warn", "--title=NORU_MEDIA", "--hwdec=auto-safe"}));
    EXPECT_NE(test::read_file(log_).find("env\tNORU_MEDIA=1\n"), std::string::npos);
}

TEST_F(MediaProtocolTest, EachCommandSendsItsLine) {
    // Without pos, spd and vol: pause, position 0, speed 1, and no volume.
    ASSERT_EQ(open_and_read("__media_open__|clip.mkv", 3),
              (std::vector<std::string>{
                  R"({"command": ["set_property", "pause", true]})",
                  R"({"command": ["set_property", "time-pos", 0.0]})",
                  R"({"command": ["set_property", "speed", 1.0]})",
              }));
    const std::pair<const char*, const char*> cases[] = {
        {"__media_pause__", R"({"command": ["set_property", "pause", true]})"},
        {"__media_resume__", R"({"command": ["set_property", "pause", false]})"},
        {"__media_toggle__", R"({"command": ["cycle", "pause"]})"},
        {"__media_seek__|-5", R"({"command": ["seek", -5.0, "relative", "exact"]})"},
        {"__media_seek__|2.25", R"({"command": ["seek", 2.25, "relative", "exact"]})"},
        {"__media_setpos__|30", R"({"command": ["set_property", "time-pos", 30.0]})"},
        {"__media_volume__|55.5", R"({"command": ["set_property", "volume", 55.5]})"},
        {"__media_speed__|0.5", R"({"command": ["set_property", "speed", 0.5]})"},
    };
    size_t n = 3;
    for (const auto& [cmd, line] : cases) {
        test::run_media_command(cmd);
        auto got = messages(++n);
        ASSERT_EQ(got.size(), n) << cmd;
        EXPECT_EQ(got.back(), line) << cmd;
    }
    // Within a second of the last accepted one, a set-position is dropped.
    test::run_media_command("__media_setpos__|31");
    test::run_media_command("__media_pause__");
    auto got = messages(n + 1);
    ASSERT_EQ(got.size(), n + 1);
    EXPECT_EQ(got.back(), R"({"command": ["set_property", "pause", true]})");
}

TEST_F(MediaProtocolTest, StopKillsThePlayerAndItsTree) {
    media_viewer::open_url("clip.mkv");
    const uint32_t pid = media_viewer::player_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(platform::process_alive(pid));
    test::run_media_command("__media_stop__");
    EXPECT_TRUE(platform::wait_process_gone(pid, 3000));
    EXPECT_EQ(media_viewer::current_endpoint(), "");
    EXPECT_EQ(media_viewer::player_pid(), 0u);
}

TEST_F(MediaProtocolTest, MissingMpvIsTheOpenError) {
    platform::env_set("PATH", tmp_.path());
    try {
        test::run_media_command("__media_open__|clip.mkv");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "❌ mpv không tồn tại hoặc không chạy được");
    }
    EXPECT_EQ(media_viewer::player_pid(), 0u);
}

}  // namespace
}  // namespace noru
