// The Windows build's talk, listen and group voice paths on Wine's audio devices and Winsock,
// against TCP and UDP peers on loopback: the framing, the socket limits and the stop order.
// Run by wine_audio_test.sh with a PulseAudio sink and source of its own behind Wine's driver.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "voice_peers.h"
#include "voice/group_voice.h"
#include "voice/listen_mode.h"
#include "voice/talk_mode.h"
#include "voice/voice_frames.h"

namespace {

using namespace std::chrono_literals;
using namespace noru;

TEST(WineVoice, TalkCarriesMicrophoneBlocksOutAndStopsInOrder) {
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::TalkClient talk("127.0.0.1", console.port());
    testing::internal::CaptureStdout();
    talk.start();
    platform::TcpSocket s = console.accept(5000, &err);
    const bool accepted = s.valid();
    // Half a second of the (silent) microphone, in whole samples.
    const std::string mic = accepted ? test::read_for(s, 16000, 10s) : std::string();
    std::string tone(16000, '\0');
    for (size_t i = 0; i < tone.size(); i += 2)
        tone[i + 1] = static_cast<char>(i % 64 < 32 ? 0x40 : 0xc0);
    const bool sent = accepted && s.send_all(tone);
    std::this_thread::sleep_for(300ms);
    talk.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(accepted) << err;
    EXPECT_GE(mic.size(), 16000u);
    EXPECT_TRUE(sent);
    EXPECT_EQ(
        out,
        "✅ Đã bật chế độ hội thoại\n🛑 Đã tắt chế độ hội thoại\n");
    EXPECT_EQ(test::read_to_end(s), 0);
}

TEST(WineVoice, ConsoleEndingTheTalkConnectionIsANormalClose) {
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::TalkClient talk("127.0.0.1", console.port());
    talk.start();
    platform::TcpSocket s = console.accept(5000, &err);
    ASSERT_TRUE(s.valid()) << err;
    testing::internal::CaptureStdout();
    s.close();
    std::this_thread::sleep_for(1s);
    const bool still = talk.running();
    talk.stop();
    EXPECT_TRUE(still);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🛑 Đã tắt chế độ hội thoại\n");
}

TEST(WineVoice, TalkToARefusingConsoleThrows) {
    voice::TalkClient talk("127.0.0.1", test::refused_port());
    EXPECT_THROW(talk.start(), std::exception);
}

TEST(WineVoice, ListenPlaysUntilTheConsoleCloses) {
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::Listener listener("127.0.0.1", console.port());
    testing::internal::CaptureStdout();
    listener.start();
    platform::TcpSocket s = console.accept(5000, &err);
    const bool ok = s.valid() && s.send_all(std::string(8820, '\0'));
    s.close();
    const bool ended = listener.thread_ended(10s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << err;
    EXPECT_TRUE(ended);
    EXPECT_EQ(out, "🔊 Đang nghe trình diễn...\n🛑 Đã dừng nghe trình diễn.\n");
}

// The end of the connection that started it: Winsock's shutdown wakes the read from a console
// that sends nothing, and the listener stops quietly.
TEST(WineVoice, ListenEndedWhileTheConsoleIsSilentStopsQuietly) {
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::Listener listener("127.0.0.1", console.port());
    testing::internal::CaptureStdout();
    listener.start();
    platform::TcpSocket s = console.accept(5000, &err);
    const bool accepted = s.valid();
    const bool ended = listener.end_within(10s);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(accepted) << err;
    EXPECT_TRUE(ended);
    EXPECT_EQ(out, "🔊 Đang nghe trình diễn...\n🛑 Đã dừng nghe trình diễn.\n");
    s.set_recv_timeout(10000);
    char b;
    EXPECT_EQ(s.recv_some(&b, 1), 0);
}

TEST(WineVoice, GroupVoiceSendsWholeFramesAndStopsSendingAfterStop) {
    std::string err;
    platform::UdpSocket server = platform::UdpSocket::open(&err);
    ASSERT_TRUE(server.valid() && server.bind("127.0.0.1", 0, &err)) << err;
    voice::start_group_voice_client("127.0.0.1", server.local_port());
    auto client = voice::current_group_voice_client();
    std::vector<long> sizes;
    std::string ip;
    uint16_t port = 0;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (sizes.size() < 25 && std::chrono::steady_clock::now() < end) {
        const long n = server.recv_from(buf, sizeof buf, 100, &ip, &port);
        if (n > 0) sizes.push_back(n);
    }
    ASSERT_GE(sizes.size(), 25u);
    for (long n : sizes) EXPECT_EQ(n, 640);
    // Teacher frames of every size come back without harm.
    for (size_t len : {0u, 100u, 640u, 700u, 4091u}) {
        const std::string d = "__T__" + std::string(len, '\x10');
        server.send_to(ip, port, d.data(), d.size());
        const std::string m = "__M__" + std::string(len, '\x20');
        server.send_to(ip, port, m.data(), m.size());
    }
    std::this_thread::sleep_for(300ms);
    voice::stop_group_voice_client();
    // Once the client's thread has ended: the frames on their way, then none. (Waiting for the
    // end first: on a loaded machine the thread may still send for a while after the stop.)
    EXPECT_TRUE(client->wait_ended(15s));
    for (int i = 0; i < 10000 && server.recv_from(buf, sizeof buf, 200) > 0; ++i) {
    }
    EXPECT_EQ(server.recv_from(buf, sizeof buf, 500), -2);
}

}  // namespace
