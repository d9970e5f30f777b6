// The exact command lines of the viewer's tools and of the screen senders, recorded by
// stand-in programs (both systems; under Wine the Windows ones, with the capture input of
// Windows). The stand-ins end at once, as a tool that cannot do its work would.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "media/sample_student.h"
#include "media/view_stream.h"
#include "media/viewers.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "support/standin.h"
#include "support/test_util.h"

namespace noru {
namespace {

class MediaArgsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STANDINS(standins_);
        standins_.show_env("NORU_STREAM");
    }
    void TearDown() override {
        view_stream::stop();
        view_stream::use_tools(view_stream::locate_tools());
        sample_student::send_video::stop();
    }
    test::StandIns standins_{{"ffmpeg", "mpv", "ffplay"}};
};

TEST_F(MediaArgsTest, ViewerToolsRunWithTheirArgumentsAndTheMarker) {
    view_stream::use_tools(
        {standins_.path("ffmpeg"), standins_.path("mpv"), standins_.path("ffplay")});
    testing::internal::CaptureStdout();
    view_stream::start_background("fs");
    const std::string log = testing::internal::GetCapturedStdout();
    // The receiver stand-in ends at once, so the viewer ends mpv and takes ffplay: mpv's
    // stand-in may be ended before it has written its run, on a loaded machine. On Windows the
    // fallback comes after the wait for mpv's window (several seconds).
    ASSERT_TRUE(test::wait_until([&] { return !standins_.runs_of("ffplay").empty(); },
                                 std::chrono::seconds(30)))
        << log;
    const auto runs = standins_.runs();
    ASSERT_EQ(standins_.runs_of("ffmpeg").size(), 1u) << log;
    const std::string url = view_stream::STREAM_URL;
    EXPECT_EQ(
        standins_.runs_of("ffmpeg").at(0).args,
        (std::vector<std::string>{"-loglevel", "warning", "-fflags", "nobuffer+flush_packets",
                                  "-probesize", "128k", "-flags", "low_delay", "-analyzeduration",
                                  "0", "-i", url, "-c", "copy", "-f", "mpegts", "pipe:1"}));
    const auto mpv_runs = standins_.runs_of("mpv");
    ASSERT_LE(mpv_runs.size(), 1u);
    // mpv's stand-in may have been ended before it wrote its run (see above); when it did
    // write it, its command line is the viewer's.
    if (!mpv_runs.empty()) {
        auto mpv = mpv_runs.at(0).args;
        ASSERT_EQ(mpv.size(), 15u);
        const std::string log_arg = mpv[13];
        mpv.erase(mpv.begin() + 13);
        EXPECT_EQ(
            mpv, (std::vector<std::string>{
                     "-", "--force-window=yes", "--autofit=100%", "--no-terminal", "--keep-open=no",
                     "--idle=no", "--msg-level=all=warn", "--profile=low-latency", "--cache=no",
                     "--demuxer-max-bytes=5M", "--demuxer-max-back-bytes=2M", "--untimed",
                     "--title=View_stream", "--fullscreen"}));
        EXPECT_EQ(log_arg.rfind("--log-file=", 0), 0u);
        EXPECT_NE(log_arg.find("stream_screen_mvp.log"), std::string::npos);
    }
    EXPECT_EQ(standins_.runs_of("ffplay").at(0).args,
              (std::vector<std::string>{url, "-loglevel", "warning", "-fflags", "nobuffer",
                                        "-flags", "low_delay", "-probesize", "32k",
                                        "-analyzeduration", "0", "-fflags", "discardcorrupt",
                                        "-window_title", "View_stream", "-fs"}));
    for (const auto& r : runs) EXPECT_EQ(r.env.at("NORU_STREAM"), "1") << r.name;
    EXPECT_NE(log.find("🔄 MPV lỗi → chuyển sang FFPLAY (mở trực tiếp URL).\n"), std::string::npos)
        << log;
}

TEST_F(MediaArgsTest, ScreenSendersOnePerPortWithThisSystemsCapture) {
    sample_student::send_video::start();
    const auto runs = standins_.wait_runs(2);
    ASSERT_EQ(runs.size(), 2u);
    const std::vector<std::string> capture =
        platform::is_windows
            ? std::vector<std::string>{"-f", "gdigrab", "-framerate", "20", "-i", "desktop"}
            : std::vector<std::string>{"-f",         "x11grab",
                                       "-framerate", "20",
                                       "-i",         platform::env_get("DISPLAY").value_or(":0")};
    std::vector<std::string> want = capture;
    for (const char* a : {"-vcodec", "libx264", "-x264opts", "repeat-headers=1", "-preset",
                          "ultrafast", "-tune", "zerolatency", "-b:v", "2M", "-bufsize", "2M", "-g",
                          "40", "-bsf:v", "h264_mp4toannexb", "-an", "-f", "mpegts"})
        want.emplace_back(a);
    std::vector<std::vector<std::string>> got;
    for (const auto& r : runs) got.push_back(r.args);
    std::sort(got.begin(), got.end(),
              [](const auto& a, const auto& b) { return a.back() < b.back(); });
    auto first = want, second = want;
    first.push_back("udp://239.0.0.1:60000?pkt_size=1316");
    second.push_back("udp://239.0.0.1:60010?pkt_size=1316");
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{first, second}));
}

}  // namespace
}  // namespace noru

namespace noru {
namespace {

// A player that shows its titled window (a stand-in of mpv): the viewer waits for it, puts it
// on top, and then counts as running by its window (Windows) or its marker.
TEST(ViewStreamWindow, ThePlayersWindowIsRaisedAndCountsAsRunning) {
    test::StandIns ffmpeg({"ffmpeg"});
    REQUIRE_STANDINS(ffmpeg);
    const std::string mpv = platform::path_join(
        test::bin_dir(), platform::is_windows ? "noru_mpv_standin.exe" : "noru_mpv_standin");
    // The receiver must stay up as a real one does (one that ends leaves no viewer): the mpv
    // stand-in, which runs until it is killed, under ffmpeg's name.
    test::TempDir recv_dir;
    const std::string receiver =
        platform::path_join(recv_dir.path(), platform::is_windows ? "ffmpeg.exe" : "ffmpeg");
    std::filesystem::copy_file(std::filesystem::u8path(mpv), std::filesystem::u8path(receiver));
    view_stream::use_tools({receiver, mpv, ""});
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("✅ MPV chạy OK và có window (pid="), std::string::npos) << log;
    if (platform::window_steps_supported()) {
        EXPECT_NE(log.find("👀 Đã đưa cửa sổ MPV xem stream lên trên cùng.\n"), std::string::npos)
            << log;
        EXPECT_FALSE(platform::find_windows_by_title("View_stream").empty());
    }
    EXPECT_TRUE(view_stream::is_running());

    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("✅ Viewer màn hình đã chạy, bring-to-front.\n", 0), 0u) << log;
    if (platform::window_steps_supported()) {
        EXPECT_NE(log.find("👀 Đã hiện + đặt viewer luôn trên cùng.\n"), std::string::npos) << log;
    }

    view_stream::hide();
    EXPECT_FALSE(view_stream::is_running());
    if (platform::window_steps_supported()) {
        EXPECT_TRUE(platform::find_windows_by_title("View_stream").empty());
    }
    view_stream::use_tools(view_stream::locate_tools());
}

// The teacher-screen viewer driven through the viewers' queue, as the bus does, with a player
// whose window never comes: the show waits for it (here for two minutes, where the agent
// waits 5 s for a window, or watches the pair for 3 s where there is none to look for).
class ViewersQueue : public ::testing::Test {
  protected:
    static constexpr long kWaitMs = 120000;
    void SetUp() override {
        REQUIRE_STANDINS(ffplay_);
        const std::string standin = platform::path_join(
            test::bin_dir(), platform::is_windows ? "noru_mpv_standin.exe" : "noru_mpv_standin");
        // The receiver stays up, as a real one does: the stand-in under ffmpeg's name.
        const std::string receiver = dir_.file(platform::is_windows ? "ffmpeg.exe" : "ffmpeg");
        std::filesystem::copy_file(std::filesystem::u8path(standin),
                                   std::filesystem::u8path(receiver));
        view_stream::use_tools({receiver, standin, ffplay_.path("ffplay")});
        ffplay_.set_env("NORU_MPV_STANDIN_PIDS", pids_file_);
        view_stream::set_window_wait_ms(kWaitMs);
        testing::internal::CaptureStdout();
        captured_ = true;
    }
    void TearDown() override {
        view_stream::set_window_wait_ms(0);
        view_stream::stop();
        view_stream::use_tools(view_stream::locate_tools());
        // The failures' own lines went into the capture too.
        if (captured_) {
            const std::string out = testing::internal::GetCapturedStdout();
            if (HasFailure()) std::fprintf(stderr, "%s", out.c_str());
        }
    }
    std::string log() {
        captured_ = false;
        return testing::internal::GetCapturedStdout();
    }
    // The pids of the players the stand-in wrote (their window title is the viewer's), in order.
    std::vector<uint32_t> players() const {
        std::vector<uint32_t> pids;
        std::ifstream in(std::filesystem::u8path(pids_file_));
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line.substr(tab + 1) == view_stream::WINDOW_TITLE)
                pids.push_back(uint32_t(std::stoul(line.substr(0, tab))));
        }
        return pids;
    }
    bool any_player_alive() const {
        const auto p = players();
        return std::any_of(p.begin(), p.end(), platform::process_alive);
    }
    // Waits until a second player came and the first is gone.
    bool second_player_replaced_first() const {
        return test::wait_until(
            [&] {
                const auto p = players();
                return p.size() == 2 && !platform::process_alive(p[0]);
            },
            std::chrono::seconds(30));
    }
    bool idle() const { return viewers_.pending() == 0 && !any_player_alive(); }
    // No player left, and none replaced by the fallback.
    void expect_no_viewer() {
        EXPECT_TRUE(ffplay_.runs_of("ffplay").empty());
        EXPECT_FALSE(view_stream::is_running());
    }
    // No start counted its player as up or gave up on it.
    static void expect_never_shown(const std::string& log) {
        EXPECT_EQ(log.find("✅ MPV chạy OK"), std::string::npos) << log;
        EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
    }

    int argc_ = 1;
    char arg0_[16] = "media_args_test";
    char* argv_[2] = {arg0_, nullptr};
    QCoreApplication app_{argc_, argv_};  // the viewers' slots run on the GUI thread
    test::StandIns ffplay_{{"ffplay"}};
    test::TempDir dir_;
    const std::string pids_file_ = dir_.file("pids");
    Viewers viewers_;
    bool captured_ = false;
};

// A hide, a new show or the clean-up that comes while the show waits must not queue behind
// that wait: the player ends at once, nothing counts as up and no fallback starts.
TEST_F(ViewersQueue, AHideANewShowOrTheCleanUpEndsTheWaitForAWindow) {
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"hide", [this] { viewers_.hideStream(); }},
        // The step of the clean-up, on a thread that is not the queue's.
        {"clean-up", [] { view_stream::stop(); }},
        {"new show",
         [this] {
             viewers_.showStream();
             // The first player ends and the second start runs: its own player comes.
             EXPECT_TRUE(second_player_replaced_first()) << "players " << players().size();
             viewers_.hideStream();
         }},
    };
    std::string logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(std::filesystem::u8path(pids_file_));
        ffplay_.clear_runs();
        const auto shown = std::chrono::steady_clock::now();
        viewers_.showStream();
        const bool waiting =
            test::wait_until([&] { return !players().empty(); }, std::chrono::seconds(30));
        if (waiting) c.act();
        // Within 30 s, where the wait would have held the queue for two minutes.
        const bool ended =
            waiting && test::wait_until([&] { return idle(); }, std::chrono::seconds(30));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - shown);
        if (!ended) view_stream::stop();  // ends the wait the queue is held by
        EXPECT_TRUE(waiting);
        EXPECT_TRUE(ended);
        expect_no_viewer();
        logs += std::string(c.what) + ": ended " + std::to_string(took.count()) +
                " ms after the show\n";
    }
    const std::string out = log();
    EXPECT_NE(out.find("đợi cửa sổ..."), std::string::npos) << out;
    expect_never_shown(out);
    std::printf("%s", logs.c_str());
}

// The turns keep the queue's order: a show posted behind a hide, while an earlier show still
// waits, is not cut by that hide's job; a hide posted behind a show leaves no player.
TEST_F(ViewersQueue, ShowsAndHidesKeepTheirOrder) {
    viewers_.showStream();
    ASSERT_TRUE(test::wait_until([&] { return !players().empty(); }, std::chrono::seconds(30)));
    viewers_.hideStream();
    viewers_.showStream();
    // The first player ended; the second start waits for its window, not given up.
    ASSERT_TRUE(second_player_replaced_first()) << "players " << players().size();
    EXPECT_TRUE(platform::process_alive(players()[1]));
    EXPECT_EQ(viewers_.pending(), 1u);

    viewers_.hideStream();
    viewers_.showStream();
    viewers_.hideStream();
    EXPECT_TRUE(test::wait_until([&] { return idle(); }, std::chrono::seconds(30)));
    expect_no_viewer();
    expect_never_shown(log());
}

}  // namespace
}  // namespace noru
