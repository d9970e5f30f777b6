// The sample student inside the test's own network and PID namespaces: real ffmpeg senders
// capturing the test's X server, a real ffplay viewer, and the audio listener on multicast.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "media/process_markers.h"
#include "media/sample_student.h"
#include "media_test_util.h"
#include "platform/net.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
namespace ss = sample_student;

std::vector<platform::ProcessInfo> named(const std::string& name) {
    return test::processes_where(platform::pf_cmdline,
                                 [&](const auto& p) { return p.name == name; });
}

class SampleStudentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::env_get("DISPLAY")) << "needs the test X server";
    }
    void TearDown() override {
        ss::send_audio::stop();
        ss::send_video::stop();
        ss::view_video::kill();
        ss::view_audio::stop();
        ss::view_audio::set_sink_for_test(nullptr);
        // The workers end on their own after stop(); PortAudio is released as they do.
        EXPECT_TRUE(test::wait_until([] { return ss::audio_workers_alive() == 0; }, 2000ms));
    }
};

TEST_F(SampleStudentTest, SendersRunTwoFfmpegOnceAndStopEndsBoth) {
    // A listener of the class: the first copy of the screen arrives in 1316-byte datagrams.
    platform::UdpSocket rx = platform::UdpSocket::open();
    ASSERT_TRUE(rx.set_reuse_address(true) && rx.bind("0.0.0.0", ss::VIDEO_PORT) &&
                rx.join_group(ss::GROUP));

    test::run_media_command("__start_sample_student__");
    const std::vector<uint32_t> pids = ss::send_video::pids();
    ASSERT_EQ(pids.size(), 2u);
    auto ffmpegs = named("ffmpeg");
    ASSERT_EQ(ffmpegs.size(), 2u);
    std::set<std::vector<std::string>> lines;
    for (const auto& p : ffmpegs)
        lines.insert(std::vector<std::string>(p.argv.begin() + 1, p.argv.end()));
    EXPECT_EQ(lines, (std::set<std::vector<std::string>>{ss::send_video::sender_args(60000),
                                                         ss::send_video::sender_args(60010)}));
    const auto args = ss::send_video::sender_args(60000);
    EXPECT_EQ(args.back(), "udp://239.0.0.1:60000?pkt_size=1316");
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-f", "x11grab", "-framerate", "20"}));

    char buf[2048];
    long n = rx.recv_from(buf, sizeof buf, 10000);
    EXPECT_EQ(n, 1316);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x47u);  // an MPEG-TS packet starts there

    test::run_media_command("__start_sample_student__");
    EXPECT_EQ(ss::send_video::pids(), pids);
    EXPECT_EQ(named("ffmpeg").size(), 2u);

    test::run_media_command("__stop_sample_student__");
    for (uint32_t pid : pids) EXPECT_FALSE(platform::process_alive(pid)) << pid;
    EXPECT_FALSE(ss::send_video::is_running());
    EXPECT_TRUE(named("ffmpeg").empty());
}

TEST_F(SampleStudentTest, ViewerStartedTwiceRunsOneFfplayUntilStopped) {
    test::run_media_command("__start_view_sample__");
    test::run_media_command("__start_view_sample__");
    auto viewers = media::sample_viewers(platform::list_processes(platform::pf_cmdline));
    ASSERT_EQ(viewers.size(), 1u);
    auto info = platform::process_info(viewers[0], platform::pf_cmdline);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::vector<std::string>(info->argv.begin() + 1, info->argv.end()),
              ss::view_video::viewer_args());
    EXPECT_TRUE(ss::view_audio::is_running());
    test::run_media_command("__stop_view_sample__");
    EXPECT_TRUE(test::wait_until([&] { return !platform::process_alive(viewers[0]); }, 2000ms));
#ifndef _WIN32
    // Reaped at once, not left a zombie until the next child starts.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(viewers[0])));
#endif
    EXPECT_FALSE(ss::view_video::is_running());
    EXPECT_TRUE(test::wait_until([] { return !ss::view_audio::is_running(); }, 1000ms));
}

TEST_F(SampleStudentTest, StartingTheSendersEndsTheViewer) {
    test::run_media_command("__start_view_sample__");
    ASSERT_TRUE(ss::view_video::is_running());
    test::run_media_command("__start_sample_student__");
    EXPECT_TRUE(test::wait_until([] { return !ss::view_video::is_running(); }, 2000ms));
    EXPECT_EQ(ss::send_video::pids().size(), 2u);
}

TEST_F(SampleStudentTest, EachDatagramIsPlayedWholeAsItCame) {
    std::mutex mu;
    std::vector<std::string> played;
    ss::view_audio::set_sink_for_test([&](const char* d, size_t n) {
        std::lock_guard<std::mutex> lock(mu);
        played.emplace_back(d, n);
    });
    ss::view_audio::start();
    ASSERT_TRUE(ss::view_audio::is_running());
    platform::UdpSocket tx = platform::UdpSocket::open();
    ASSERT_TRUE(tx.set_multicast_ttl(1) && tx.set_multicast_loop(true));
    std::string small(1000, '\0'), full(2048, '\0');
    for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>(i * 7);
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i * 3 + 1);
    // The listener may still be joining: send until the first one is heard.
    ASSERT_TRUE(test::wait_until(
        [&] {
            tx.send_to(ss::GROUP, ss::AUDIO_PORT, small.data(), small.size());
            std::this_thread::sleep_for(50ms);
            std::lock_guard<std::mutex> lock(mu);
            return !played.empty();
        },
        5000ms));
    tx.send_to(ss::GROUP, ss::AUDIO_PORT, full.data(), full.size());
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mu);
            return played.back().size() == full.size();
        },
        3000ms));
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 0; i + 1 < played.size(); ++i) EXPECT_EQ(played[i], small) << i;
    EXPECT_EQ(played.back(), full);
    ss::view_audio::stop();
}

}  // namespace
}  // namespace noru
