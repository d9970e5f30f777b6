// The teacher-screen viewer with real ffmpeg, mpv and ffplay on the test's X server, watching
// a test pattern multicast inside the test's own network and PID namespaces.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "media/media_tools.h"
#include "media/process_markers.h"
#include "media/view_stream.h"
#include "media_test_util.h"
#include "platform/net.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

std::string marked_names() {
    std::string s;
    for (const auto& p : test::processes_where(platform::pf_env, [](const auto& p) {
             return test::has_env(p, NORU_STREAM_ENV, "1");
         }))
        s += p.name + " ";
    return s;
}

std::set<uint32_t> marked(const std::string& name_part) {
    std::set<uint32_t> s;
    for (const auto& p : test::processes_where(platform::pf_env, [&](const auto& p) {
             return p.name.find(name_part) != std::string::npos &&
                    test::has_env(p, NORU_STREAM_ENV, "1");
         }))
        s.insert(p.pid);
    return s;
}

class ViewStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::env_get("DISPLAY")) << "needs the test X server";
        ASSERT_TRUE(sender_.running());
        view_stream::use_tools(tools());
    }
    // The installed programs, ffmpeg and ffplay under names of their own.
    view_stream::Tools tools() {
        view_stream::Tools t = view_stream::locate_tools();
        t.ffmpeg = test::renamed_program(dir_.path(), "ffmpeg", "fmpg-recv");
        t.ffplay = test::renamed_program(dir_.path(), "ffplay", "ffplay-t");
        return t;
    }
    // The installed tools with `script` (a shell script) as mpv.
    void use_mpv_script(const std::string& script) {
        view_stream::Tools t = tools();
        t.mpv = dir_.file("mpv");
        test::write_file(t.mpv, "#!/bin/sh\n" + script);
        ASSERT_EQ(::chmod(t.mpv.c_str(), 0755), 0);
        view_stream::use_tools(t);
    }
    void TearDown() override {
        view_stream::stop();
        view_stream::use_tools(view_stream::locate_tools());
    }
    test::TempDir dir_;
    test::PatternSender sender_{test::renamed_program(dir_.path(), "ffmpeg", "fmpg-send"),
                                "239.255.77.77", 1234};
};

TEST_F(ViewStreamTest, MpvShowsTheStreamAndHideEndsIt) {
    const view_stream::Tools t = tools();
    ASSERT_FALSE(t.ffmpeg.empty());
    ASSERT_FALSE(t.mpv.empty());
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const std::string log = testing::internal::GetCapturedStdout();
    if (log.find("✅ MPV chạy OK và có window (pid=") != std::string::npos) {
        // Both processes carry the marker; mpv's window has the viewer's title.
        EXPECT_EQ(marked("fmpg-recv").size() + marked("mpv").size(), 2u) << marked_names();
        EXPECT_TRUE(marked("ffplay").empty());
    } else {
        // mpv 0.35 under Xvfb closes its input while it opens its video output, and the
        // receiver dies of the broken pipe: the viewer is then the ffplay fallback, never a
        // frozen mpv window.
        EXPECT_NE(log.find("⚠️ ffmpeg nhận stream đã dừng → fallback FFPLAY\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(marked("ffplay").size(), 1u) << marked_names();
        EXPECT_TRUE(marked("fmpg-recv").empty()) << marked_names();
    }
    EXPECT_TRUE(test::wait_until([] { return test::x_window_titled("View_stream"); }, 8000ms));

    view_stream::hide();
    EXPECT_TRUE(test::wait_until([] { return marked("").empty(); }, 3000ms));
    EXPECT_FALSE(view_stream::is_running());
    EXPECT_TRUE(test::wait_until([] { return !test::x_window_titled("View_stream"); }, 3000ms));
}

TEST_F(ViewStreamTest, WithoutMpvFfplayTakesOverOnceAndNoFfmpegStays) {
    // A search path that holds ffmpeg and ffplay (as links) but no mpv.
    test::TempDir path;
    ASSERT_FALSE(test::renamed_program(path.path(), "ffmpeg", "ffmpeg").empty());
    ASSERT_FALSE(test::renamed_program(path.path(), "ffplay", "ffplay").empty());
    const std::string saved = platform::env_get("PATH").value_or("");
    platform::env_set("PATH", path.path());
    view_stream::Tools t = view_stream::locate_tools();
    platform::env_set("PATH", saved);
    EXPECT_TRUE(t.mpv.empty()) << t.mpv;
    EXPECT_EQ(t.ffplay, path.file("ffplay"));
    // The found programs, run under names of their own.
    t.ffmpeg = tools().ffmpeg;
    t.ffplay = tools().ffplay;
    view_stream::use_tools(t);
    view_stream::start_background("max");
    const auto players = marked("ffplay");
    EXPECT_EQ(players.size(), 1u);
    EXPECT_TRUE(marked("fmpg-recv").empty());
    EXPECT_TRUE(marked("mpv").empty());
    EXPECT_TRUE(test::wait_until([] { return test::x_window_titled("View_stream"); }, 8000ms));
    EXPECT_TRUE(view_stream::is_running());

    // A second show while it runs starts nothing.
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "✅ Viewer màn hình đã chạy, bring-to-front.\n");
    EXPECT_EQ(marked(""), players);

    view_stream::hide();
    EXPECT_TRUE(test::wait_until([] { return marked("").empty(); }, 3000ms));
    EXPECT_TRUE(test::wait_until([] { return !test::x_window_titled("View_stream"); }, 3000ms));
}

TEST_F(ViewStreamTest, AnMpvThatDiesAtOnceFallsBackToFfplay) {
    use_mpv_script("exit 1\n");
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("⚠️ MPV thoát sớm → fallback FFPLAY\n"), std::string::npos) << log;
    EXPECT_EQ(marked("ffplay").size(), 1u);
    EXPECT_TRUE(marked("fmpg-recv").empty());
}

// As mpv 0.35 did under Xvfb: the player closes its input and stays, the receiver dies on
// the broken pipe. The viewer must not count as up (a frozen window): ffplay takes over.
TEST_F(ViewStreamTest, AReceiverThatDiesBehindALivingPlayerFallsBackToFfplay) {
    use_mpv_script("exec 0<&-\nexec sleep 60\n");
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("✅ MPV chạy OK"), std::string::npos) << log;
    EXPECT_NE(log.find("⚠️ ffmpeg nhận stream đã dừng → fallback FFPLAY\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(marked("ffplay").size(), 1u);
    EXPECT_TRUE(marked("fmpg-recv").empty());
}

// The same on a loaded PC: the player closes its input only after the viewer counted as up
// (here 5 s after its start, past the 3 s watch). The student must not be left with a frozen
// window until the teacher's next start: ffplay takes over then too.
TEST_F(ViewStreamTest, AReceiverThatDiesAfterTheViewerCountedAsUpFallsBackToFfplay) {
    use_mpv_script("sleep 5\nexec 0<&-\nexec sleep 60\n");
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const bool took_over = test::wait_until([] { return marked("ffplay").size() == 1; }, 20000ms);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(log.find("✅ MPV chạy OK và có window (pid="), std::string::npos)
        << "the stand-in must outlive the start's own watch: " << log;
    EXPECT_TRUE(took_over) << log << marked_names();
    EXPECT_NE(log.find("⚠️ ffmpeg nhận stream đã dừng → fallback FFPLAY\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(test::wait_until(
        [] { return marked("fmpg-recv").empty() && marked("mpv").empty(); }, 5000ms))
        << marked_names();
    EXPECT_TRUE(view_stream::is_running());
    view_stream::hide();
    EXPECT_TRUE(test::wait_until([] { return marked("").empty(); }, 3000ms)) << marked_names();
}

// A hide while the pair is watched ends the watch with the pair: no fallback starts later.
TEST_F(ViewStreamTest, AHideWhileWatchedStartsNoFallbackLater) {
    use_mpv_script("sleep 5\nexec 0<&-\nexec sleep 60\n");
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    view_stream::hide();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(log.find("✅ MPV chạy OK và có window (pid="), std::string::npos) << log;
    EXPECT_TRUE(test::wait_until([] { return marked("").empty(); }, 3000ms)) << marked_names();
    // Past the moment the stand-in would have closed its input.
    EXPECT_FALSE(test::wait_until([] { return !marked("").empty(); }, 4000ms)) << marked_names();
}

TEST_F(ViewStreamTest, WithoutFfmpegNothingStarts) {
    view_stream::Tools t = tools();
    t.ffmpeg.clear();
    view_stream::use_tools(t);
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "❌ Không tìm thấy ffmpeg trên máy học viên: \n");
    EXPECT_TRUE(marked("").empty());
}

}  // namespace
}  // namespace noru

namespace noru {
namespace {

// The console simulator's broadcasts arrive on the groups the viewers watch, as MPEG-TS.
TEST(SimulatorStreams, EachBroadcastReachesItsGroup) {
    struct Case {
        const char* kind;
        const char* group;
        uint16_t port;
    };
    const Case cases[] = {{"screen", "239.255.77.77", 1234},
                          {"area", "239.10.10.20", 1300},
                          {"webcam", "239.255.77.78", 1236},
                          {"audio", "239.10.10.10", 5678}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        platform::UdpSocket rx = platform::UdpSocket::open();
        ASSERT_TRUE(rx.set_reuse_address(true) && rx.bind("0.0.0.0", c.port) &&
                    rx.join_group(c.group));
        test::TempDir dir;
        test::write_file(dir.file("script"), "stream " + std::string(c.kind) +
                                                 (c.port == 1300 ? " 1300" : "") +
                                                 "\nsleep 4000\nquit\n");
        platform::ProcessOptions o;
        o.args = {platform::path_join(test::bin_dir(), "console_sim"),
                  "--no-discovery",
                  "--no-prompt",
                  "--script",
                  dir.file("script"),
                  "--exit-after-script"};
        o.in = o.out = o.err = platform::Stdio::null();
        auto sim = platform::Process::start(o);
        ASSERT_TRUE(sim);
        char buf[2048];
        const long n = rx.recv_from(buf, sizeof buf, 5000);
        EXPECT_EQ(n, 1316);
        EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x47u);
        sim->terminate_then_kill(1000);
    }
}

}  // namespace
}  // namespace noru
