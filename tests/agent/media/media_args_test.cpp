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

// The pids of the players the stand-in wrote (their window title is the viewer's), in order.
std::vector<uint32_t> player_pids(const std::string& file) {
    std::vector<uint32_t> pids;
    std::ifstream in(std::filesystem::u8path(file));
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == view_stream::WINDOW_TITLE)
            pids.push_back(uint32_t(std::stoul(line.substr(0, tab))));
    }
    return pids;
}

// A player whose window never comes: the show waits for it (here for two minutes, where the
// agent waits 5 s for a window, or watches the pair for 3 s where there is none to look for).
// A hide, a new show or the clean-up that comes meanwhile must not queue behind that wait:
// the player ends at once, nothing counts as up and no fallback starts.
TEST(ViewStreamWindow, AHideANewShowOrTheCleanUpEndsTheWaitForAWindow) {
    static int argc = 1;
    static char arg0[] = "media_args_test";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);  // the viewers' slots run on the GUI thread
    test::StandIns ffplay({"ffplay"});
    REQUIRE_STANDINS(ffplay);
    const std::string standin = platform::path_join(
        test::bin_dir(), platform::is_windows ? "noru_mpv_standin.exe" : "noru_mpv_standin");
    test::TempDir dir;
    // The receiver stays up, as a real one does: the stand-in under ffmpeg's name.
    const std::string receiver = dir.file(platform::is_windows ? "ffmpeg.exe" : "ffmpeg");
    std::filesystem::copy_file(std::filesystem::u8path(standin), std::filesystem::u8path(receiver));
    view_stream::use_tools({receiver, standin, ffplay.path("ffplay")});
    const std::string pids_file = dir.file("pids");
    ffplay.set_env("NORU_MPV_STANDIN_PIDS", pids_file);
    const long kWaitMs = 120000;
    view_stream::set_window_wait_ms(kWaitMs);
    struct Restore {
        ~Restore() {
            view_stream::set_window_wait_ms(0);
            view_stream::stop();
            view_stream::use_tools(view_stream::locate_tools());
        }
    } restore;

    auto players = [&] { return player_pids(pids_file); };
    auto alive = [](const std::vector<uint32_t>& pids) {
        return std::any_of(pids.begin(), pids.end(), platform::process_alive);
    };
    struct Case {
        const char* what;
        std::function<void(Viewers&)> act;
    };
    const Case cases[] = {
        {"hide", [](Viewers& v) { v.hideStream(); }},
        // The step of the clean-up, on a thread that is not the queue's.
        {"clean-up", [](Viewers&) { view_stream::stop(); }},
        {"new show",
         [&](Viewers& v) {
             v.showStream();
             // The first player ends and the second start runs: its own player comes.
             EXPECT_TRUE(test::wait_until(
                 [&] {
                     const auto p = players();
                     return p.size() == 2 && !platform::process_alive(p[0]);
                 },
                 std::chrono::seconds(30)))
                 << "players " << players().size();
             v.hideStream();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(std::filesystem::u8path(pids_file));
        ffplay.clear_runs();
        Viewers viewers;
        testing::internal::CaptureStdout();
        const auto shown = std::chrono::steady_clock::now();
        viewers.showStream();
        const bool waiting =
            test::wait_until([&] { return !players().empty(); }, std::chrono::seconds(30));
        if (waiting) c.act(viewers);
        auto idle = [&] { return viewers.pending() == 0 && !alive(players()); };
        const bool ended = waiting && test::wait_until(idle, std::chrono::seconds(30));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - shown);
        if (!ended) view_stream::stop();  // ends the wait the queue is held by
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(waiting) << log;
        // Within 30 s, where the wait would have held the queue for two minutes.
        EXPECT_TRUE(ended) << log;
        EXPECT_NE(log.find("đợi cửa sổ..."), std::string::npos) << log;
        EXPECT_EQ(log.find("✅ MPV chạy OK"), std::string::npos) << log;
        EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
        EXPECT_TRUE(ffplay.runs_of("ffplay").empty());
        EXPECT_FALSE(view_stream::is_running());
        std::printf("%s: ended %lld ms after the show\n", c.what,
                    static_cast<long long>(took.count()));
    }
}

}  // namespace
}  // namespace noru
