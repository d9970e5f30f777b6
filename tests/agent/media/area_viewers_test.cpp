// The area, webcam and audio viewers with ffplay on the test's X server, inside the test's
// own network and PID namespaces. "ffplay" on the search path is a script that runs the real
// one under another name (the machine's other tests end ffplay processes by name), or one
// that records its arguments and ends at once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/text.h"
#include "media/area_viewers.h"
#include "media_test_util.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

std::vector<platform::ProcessInfo> players() {
    return test::processes_where(platform::pf_cmdline,
                                 [](const auto& p) { return p.name == "ffplay-t"; });
}
std::vector<std::string> args_of(const platform::ProcessInfo& p) {
    return std::vector<std::string>(p.argv.begin() + 1, p.argv.end());
}

class ViewersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::env_get("DISPLAY")) << "needs the test X server";
        saved_path_ = platform::env_get("PATH").value_or("");
        saved_home_ = platform::env_get("HOME").value_or("");
        platform::env_set("HOME", home_.path());
        ASSERT_FALSE(test::renamed_program(bin_.path(), "ffplay", "ffplay-t").empty());
        platform::env_set("PATH", bin_.path() + ":" + saved_path_);
    }
    void TearDown() override {
        view_stream_area::cleanup();
        view_webcam::hide();
        view_audio::hide();
        platform::env_set("PATH", saved_path_);
        platform::env_set("HOME", saved_home_);
    }
    void ffplay_script(const std::string& body) {
        const std::string path = bin_.file("ffplay");
        test::write_file(path, "#!/bin/sh\n" + body);
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    // The real ffplay, as "ffplay-t".
    void real_ffplay() { ffplay_script("exec \"" + bin_.file("ffplay-t") + "\" \"$@\"\n"); }
    // One that appends its arguments (one line, blank-separated) to runs.txt and ends.
    void recording_ffplay() {
        ffplay_script("echo \"$*\" >> \"" + bin_.file("runs.txt") +
                      "\"\necho 'ffplay says hello' >&2\nexit 0\n");
    }
    std::vector<std::string> runs() { return split_lines(test::read_file(bin_.file("runs.txt"))); }

    test::TempDir bin_, home_;
    std::string saved_path_, saved_home_;
};

TEST_F(ViewersTest, AreaListensOnItsPortAndKeepsItWhileItRuns) {
    real_ffplay();
    test::PatternSender sender(test::renamed_program(bin_.path(), "ffmpeg", "fmpg-send"),
                               "239.10.10.20", 1300);
    test::run_media_command("start_view_area|PORT=1300");
    ASSERT_EQ(players().size(), 1u);
    const auto first = players()[0];
    EXPECT_EQ(args_of(first),
              (std::vector<std::string>{"-v",
                                        "error",
                                        "-vf",
                                        "format=yuv420p",
                                        "-loglevel",
                                        "warning",
                                        "-fflags",
                                        "nobuffer",
                                        "-flags",
                                        "low_delay",
                                        "-framedrop",
                                        "-analyzeduration",
                                        "0",
                                        "-probesize",
                                        "32",
                                        "-window_title",
                                        "View_stream_area",
                                        "-vcodec",
                                        "h264",
                                        "-i",
                                        ("udp://@239.10.10.20:1300?reuse=1&overrun_nonfatal=1&"
                                         "fifo_size=5000000")}));
    EXPECT_TRUE(test::wait_until([] { return test::x_window_titled("View_stream_area"); }, 8000ms));

    test::run_media_command("start_area port: 1400");
    ASSERT_EQ(players().size(), 1u);
    EXPECT_EQ(players()[0].pid, first.pid);
    EXPECT_EQ(view_stream_area::current_port(), 1300);

    test::run_media_command("stop_area");
    EXPECT_FALSE(platform::process_alive(first.pid));
    EXPECT_FALSE(view_stream_area::is_running());
}

TEST_F(ViewersTest, AreaPortFromTheEnvironmentWhenTheCommandHasNone) {
    recording_ffplay();
    platform::env_set("NORU_MCAST_AREA_PORT", "2000");
    platform::env_set("NORU_MCAST_AREA_IP", "239.10.10.21");
    view_stream_area::reload_environment();
    test::run_media_command("start_view_area");
    platform::env_unset("NORU_MCAST_AREA_PORT");
    platform::env_unset("NORU_MCAST_AREA_IP");
    view_stream_area::reload_environment();
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 1; }, 3000ms));
    EXPECT_NE(runs()[0].find(" -i udp://@239.10.10.21:2000?reuse=1"), std::string::npos)
        << runs()[0];
    // It ended by itself: the next start notices and starts again, on the default port now.
    test::run_media_command("start_view_area");
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 2; }, 3000ms));
    EXPECT_NE(runs()[1].find(" -i udp://@239.10.10.20:1235?reuse=1"), std::string::npos)
        << runs()[1];
}

TEST_F(ViewersTest, WebcamTakesThePortEitherWayAndHideEndsIt) {
    real_ffplay();
    for (const char* cmd : {"start_view_webcam|PORT|1240", "view_webcam port:1240"}) {
        SCOPED_TRACE(cmd);
        test::run_media_command(cmd);
        // The script has handed over to the player once the table shows its name.
        ASSERT_TRUE(test::wait_until([] { return players().size() == 1; }, 3000ms));
        const auto p = players()[0];
        EXPECT_EQ(args_of(p),
                  (std::vector<std::string>{
                      "-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32",
                      "-analyzeduration", "0", "-sync", "ext", "-framedrop", "-window_title",
                      "Webcam (PORT=1240)", "udp://239.255.77.78:1240", "-vcodec", "h264"}));
        test::run_media_command("stop_webcam");
        EXPECT_FALSE(platform::process_alive(p.pid));
        EXPECT_FALSE(view_webcam::is_running());
    }
    // Nothing held: returns at once.
    test::run_media_command("hide_webcam");
    EXPECT_TRUE(players().empty());
}

TEST_F(ViewersTest, AudioThatEndedStillBlocksUntilStopped) {
    recording_ffplay();
    test::run_media_command("start_view_audio PORT=6000");
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 1; }, 3000ms));
    EXPECT_EQ(runs()[0],
              "-nodisp -vn -autoexit -fflags nobuffer -flags low_delay -analyzeduration 0 "
              "-probesize 32 -i udp://@239.10.10.10:6000?reuse=1&overrun_nonfatal=1&"
              "fifo_size=5000000");
    // Its error output went to the audio log.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return test::read_file(home_.file(".noru_logs/ffplay_audio.log"))
                       .find("ffplay says hello") != std::string::npos;
        },
        3000ms));

    testing::internal::CaptureStdout();
    test::run_media_command("start_view_audio PORT=6000");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🔊 Đã có tiến trình phát âm thanh trong phiên này, không tạo mới.\n");
    EXPECT_EQ(runs().size(), 1u);

    test::run_media_command("stop_audio");
    EXPECT_FALSE(view_audio::is_held());
    // Lower-case letters are not the port option: the default port.
    test::run_media_command("start_view_audio port=6000");
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 2; }, 3000ms));
    EXPECT_NE(runs()[1].find("udp://@239.10.10.10:5678?"), std::string::npos) << runs()[1];
}

}  // namespace
}  // namespace noru
