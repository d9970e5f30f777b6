// Talk, listen, the [AUDIO] player and group voice on real devices: the test run's PulseAudio
// server with sinks of the test's own. A test checks what was played on the speaker's monitor
// and feeds the microphone with a tone; the console's side is a real TCP or UDP peer here.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "core/command.h"
#include "core/ui_bus.h"
#include "core/server_state.h"
#include "platform/net.h"
#include "voice_peers.h"
#include "pulse_rig.h"
#include "support/agent_fixtures.h"
#include "support/test_util.h"
#include "voice/group_voice.h"
#include "voice/listen_mode.h"
#include "voice/receive_audio.h"
#include "voice/talk_mode.h"
#include "voice/voice_commands.h"
#include "voice/voice_frames.h"

namespace {

using namespace std::chrono_literals;
using namespace noru;
using test::Pcm;
using test::PulseRig;
namespace receive_audio = voice::receive_audio;

// An address of this test process alone, so that the fixed talk and listen ports are free.
std::string own_loopback() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(pid / 250 % 250) + ".9";
}

// Waits until the monitor has held a loud stretch followed by a fifth of a second of quiet
// (the whole of what was played), and returns the recording.
Pcm wait_loud(PulseRig& rig, int level, std::chrono::milliseconds limit) {
    Pcm rec;
    test::wait_until(
        [&] {
            rec = rig.recorded();
            const auto span = test::loud_span(rec, level);
            return span.second > 0 && rec.size() - span.second > rig.rate() / 5;
        },
        limit);
    return rec;
}

Pcm slice(const Pcm& p, std::pair<size_t, size_t> span) {
    return Pcm(p.begin() + static_cast<long>(span.first),
               p.begin() + static_cast<long>(span.second));
}

struct RowRig;

class Audio : public testing::Test {
  protected:
    void make_rig(int rate) {
        rig_ = std::make_unique<PulseRig>(rate);
        ASSERT_TRUE(rig_->ok()) << rig_->error();
        ASSERT_TRUE(rig_->start_recording()) << "parec did not start";
    }
    void open(RowRig& r, int rate, uint16_t port);
    std::unique_ptr<PulseRig> rig_;
};

TEST_F(Audio, ControlChannelAudioOf2000BytesPlays1000Samples) {
    make_rig(receive_audio::AUDIO_RATE);
    receive_audio::init_audio();
    ASSERT_TRUE(receive_audio::is_open());
    // 441 Hz: 1000 samples are ten whole periods.
    const std::string bytes = test::to_bytes(test::sine(441, 44100, 1000, 16000));
    ASSERT_EQ(bytes.size(), 2000u);
    receive_audio::handle_audio_data(bytes.data(), bytes.size());
    const Pcm rec = wait_loud(*rig_, 4000, 3s);
    const auto span = test::loud_span(rec, 4000);
    if (getenv("DUMP")) test::write_file("/tmp/voice_dump.raw", test::to_bytes(rec));
    // The first and last samples above the level lie a few samples inside the block.
    EXPECT_GE(span.second - span.first, 960u);
    EXPECT_LE(span.second - span.first, 1000u);
    EXPECT_EQ(test::dominant(slice(rec, span), 44100, {300, 441, 700}), 441);
    receive_audio::close_audio();
}

TEST_F(Audio, ClosedControlChannelOutputDropsAndOpensAgain) {
    make_rig(receive_audio::AUDIO_RATE);
    receive_audio::init_audio();
    receive_audio::close_audio();
    receive_audio::close_audio();  // a repeated clean-up
    EXPECT_FALSE(receive_audio::is_open());
    const std::string bytes = test::to_bytes(test::sine(441, 44100, 4410, 16000));
    testing::internal::CaptureStdout();
    receive_audio::handle_audio_data(bytes.data(), bytes.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::loud_span(rig_->recorded(), 4000).second, 0u);

    testing::internal::CaptureStdout();
    receive_audio::init_audio();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🔊 Đang khởi tạo thiết bị audio output...\n✅ Audio output OK\n");
    receive_audio::handle_audio_data(bytes.data(), bytes.size());
    const auto span = test::loud_span(wait_loud(*rig_, 4000, 3s), 4000);
    EXPECT_GE(span.second - span.first, 4300u);
    receive_audio::close_audio();
}

TEST_F(Audio, TalkCarriesTheMicrophoneOutAndTheConsoleIn) {
    make_rig(voice::TALK_RATE);
    ASSERT_TRUE(rig_->feed_microphone(test::sine(440, 16000, 1600, 12000)));
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;

    voice::TalkClient talk("127.0.0.1", console.port());
    testing::internal::CaptureStdout();
    talk.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "✅ Đã bật chế độ hội thoại\n");
    platform::TcpSocket s = console.accept(2000, &err);
    ASSERT_TRUE(s.valid()) << err;

    // One second of the microphone, as 16 kHz PCM.
    const std::string mic = test::read_for(s, 32000, 5s);
    ASSERT_GE(mic.size(), 32000u);
    const Pcm heard = test::from_bytes(mic.substr(mic.size() - 16000));
    EXPECT_EQ(test::dominant(heard, 16000, {440, 1000, 2000}), 440);
    EXPECT_GT(test::loud_span(heard, 8000).second, 0u);

    // The console's tone, in pieces of any size (an odd one too), reaches the speaker.
    const std::string tone = test::to_bytes(test::sine(1000, 16000, 8000, 16000));
    ASSERT_TRUE(s.send_all(tone.substr(0, 777)));
    ASSERT_TRUE(s.send_all(tone.substr(777)));
    const Pcm rec = wait_loud(*rig_, 8000, 3s);
    const auto span = test::loud_span(rec, 8000);
    EXPECT_GE(span.second - span.first, 7900u);
    EXPECT_EQ(test::dominant(slice(rec, span), 16000, {440, 1000, 2000}), 1000);

    testing::internal::CaptureStdout();
    talk.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🛑 Đã tắt chế độ hội thoại\n");
    EXPECT_FALSE(talk.running());
    // The console sees the end of the stream.
    EXPECT_EQ(test::read_to_end(s), 0);
    talk.stop();  // ignored: prints nothing more
}

TEST_F(Audio, TalkEndedByTheConsoleStaysRunningQuietlyUntilStopped) {
    make_rig(voice::TALK_RATE);
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::TalkClient talk("127.0.0.1", console.port());
    talk.start();
    platform::TcpSocket s = console.accept(2000, &err);
    ASSERT_TRUE(s.valid()) << err;
    testing::internal::CaptureStdout();
    s.close();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(talk.running());
    talk.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🛑 Đã tắt chế độ hội thoại\n");
}

TEST_F(Audio, TalkToAConsoleThatRefusesThrows) {
    make_rig(voice::TALK_RATE);
    const uint16_t port = test::refused_port();
    ASSERT_NE(port, 0);
    voice::TalkClient talk("127.0.0.1", port);
    EXPECT_THROW(talk.start(), std::exception);
    EXPECT_FALSE(talk.running());
}

TEST_F(Audio, ListenPlaysTheConsoleAndLeavesAfterTheNextReadOnceStopped) {
    make_rig(voice::LISTEN_RATE);
    std::string err;
    auto console = platform::TcpListener::listen("127.0.0.1", 0, 2, true, &err);
    ASSERT_TRUE(console.valid()) << err;
    voice::Listener listener("127.0.0.1", console.port());
    listener.start();
    platform::TcpSocket s = console.accept(2000, &err);
    ASSERT_TRUE(s.valid()) << err;
    const std::string tone = test::to_bytes(test::sine(700, 44100, 22050, 16000));
    ASSERT_TRUE(s.send_all(tone));
    const Pcm rec = wait_loud(*rig_, 8000, 3s);
    const auto span = test::loud_span(rec, 8000);
    EXPECT_GE(span.second - span.first, 22000u);
    EXPECT_EQ(test::dominant(slice(rec, span), 44100, {441, 700, 1500}), 700);

    // The whole tone was played: the thread is back in its read.
    listener.stop();
    EXPECT_FALSE(listener.running());
    // Nothing more from the console: the thread still waits in its read.
    EXPECT_FALSE(listener.thread_ended(300ms));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s.send_all(tone.substr(0, 200)));
    EXPECT_TRUE(listener.thread_ended(3s));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "🛑 Đã dừng nghe trình diễn.\n");
}

TEST_F(Audio, ListenToAConsoleThatRefusesSaysSo) {
    make_rig(voice::LISTEN_RATE);
    const uint16_t port = test::refused_port();
    ASSERT_NE(port, 0);
    voice::Listener listener("127.0.0.1", port);
    testing::internal::CaptureStdout();
    listener.start();
    EXPECT_TRUE(listener.thread_ended(3s));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("❌ Lỗi khi nghe trình diễn: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Still registered: running until stopped.
    EXPECT_TRUE(listener.running());
}

// The voice rows alone, in their own order, and the catch-all row.
CommandTable voice_table() {
    auto defs = voice::commands();
    defs.push_back(unknown_command());
    std::vector<std::string> order;
    for (const auto& d : defs) order.push_back(d.id);
    return CommandTable(defs, order);
}

// What the rows show and hide through the bus.
struct ToastLog {
    UiBus bus;
    std::vector<std::pair<std::string, std::string>> shown;
    int hidden = 0;
    ToastLog() {
        QObject::connect(&bus, &UiBus::showToast, [this](const QString& t, const QString& b) {
            shown.emplace_back(t.toStdString(), b.toStdString());
        });
        QObject::connect(&bus, &UiBus::hideToast, [this] { ++hidden; });
    }
};

// A console at this process's own address on a fixed voice port, a control connection, and
// the rows.
struct RowRig {
    platform::TcpListener console;
    test::LoopbackPair pair;
    CommandTable table = voice_table();
    AgentContext agent;
};

void Audio::open(RowRig& r, int rate, uint16_t port) {
    make_rig(rate);
    const std::string ip = own_loopback();
    std::string err;
    r.console = platform::TcpListener::listen(ip, port, 4, true, &err);
    ASSERT_TRUE(r.console.valid()) << err;
    set_server_ip(ip);
    ASSERT_TRUE(r.pair.open(&err)) << err;
}

// The talk rows on one connection: a second start opens no second talk connection.
TEST_F(Audio, SecondStartTalkOnOneConnectionStartsNothing) {
    RowRig r;
    ASSERT_NO_FATAL_FAILURE(open(r, voice::TALK_RATE, voice::TALK_PORT));
    auto& [console, pair, table, agent] = r;
    std::string err;
    CommandContext ctx{pair.conn, agent};

    table.dispatch("__start_talk__", ctx);
    platform::TcpSocket first = console.accept(2000, &err);
    ASSERT_TRUE(first.valid()) << err;
    table.dispatch("__start_talk__", ctx);
    EXPECT_FALSE(console.accept(500).valid());

    // On another connection the old session is out of reach and a new one starts.
    test::LoopbackPair other;
    ASSERT_TRUE(other.open(&err)) << err;
    CommandContext ctx2{other.conn, agent};
    table.dispatch("__start_talk__", ctx2);
    platform::TcpSocket second = console.accept(2000, &err);
    EXPECT_TRUE(second.valid()) << err;
    table.dispatch("__stop_talk__", ctx2);
    // The first session still runs: its console gets microphone audio.
    EXPECT_FALSE(test::read_for(first, 4096, 2s).empty());
    // As the clean-up does: no session may still run while the test program ends.
    voice::end_sessions();
}

// Threads of this process (Linux).
size_t thread_count() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST_F(Audio, ListenRowsShowAndHideTheToastOncePerSession) {
    RowRig r;
    ASSERT_NO_FATAL_FAILURE(open(r, voice::LISTEN_RATE, voice::LISTEN_PORT));
    auto& [console, pair, table, agent] = r;
    ToastLog toasts;
    std::string err;
    agent.bus = &toasts.bus;
    CommandContext ctx{pair.conn, agent};
    const size_t threads_before = thread_count();

    table.dispatch("__stop_listen__", ctx);  // no session: nothing
    EXPECT_EQ(toasts.hidden, 0);
    table.dispatch("__start_listen__", ctx);
    platform::TcpSocket s = console.accept(5000, &err);
    ASSERT_TRUE(s.valid()) << err;
    table.dispatch("__start_listen__", ctx);
    EXPECT_FALSE(console.accept(500).valid());
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].first, "🎧 Chế độ nghe");
    EXPECT_EQ(toasts.shown[0].second, "Giáo viên đang giảng bài, vui lòng đeo tai nghe");
    table.dispatch("__stop_listen__", ctx);
    EXPECT_EQ(toasts.hidden, 1);
    // A new start after the stop is a second listener, while the first still waits.
    table.dispatch("__start_listen__", ctx);
    EXPECT_TRUE(console.accept(5000, &err).valid()) << err;
    table.dispatch("__stop_listen__", ctx);
    s.close();
    // Stopped listeners leave at their next read, here the end their consoles send: none may
    // still write its last line while the test program ends.
    EXPECT_TRUE(test::wait_until([&] { return thread_count() <= threads_before; }, 30s));
}

// A UDP voice server of the test: collects the agent's frames and sends frames back.
struct VoiceServer {
    platform::UdpSocket sock;
    std::string agent_ip;
    uint16_t agent_port = 0;
    bool open(const std::string& ip) {
        std::string err;
        sock = platform::UdpSocket::open(&err);
        return sock.valid() && sock.bind(ip, 0, &err);
    }
    // Frames received within `limit` (their sizes through `sizes`); with `first_within`, the
    // time runs from the first frame, which may take that long (the client opens its devices).
    std::string collect(std::chrono::milliseconds limit, std::vector<long>* sizes = nullptr,
                        std::chrono::milliseconds first_within = std::chrono::milliseconds(0)) {
        std::string all;
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + limit + first_within;
        bool first = first_within.count() == 0;
        while (std::chrono::steady_clock::now() < end) {
            std::string from;
            uint16_t port = 0;
            const long n = sock.recv_from(buf, sizeof buf, 50, &from, &port);
            if (n <= 0) continue;
            if (!first) {
                first = true;
                end = std::chrono::steady_clock::now() + limit;
            }
            agent_ip = from;
            agent_port = port;
            all.append(buf, static_cast<size_t>(n));
            if (sizes) sizes->push_back(n);
        }
        return all;
    }
};

TEST_F(Audio, GroupVoiceSendsFramesAndPlaysTheTeacherAtHalfAmplitude) {
    make_rig(voice::GROUP_RATE);
    ASSERT_TRUE(rig_->feed_microphone(test::sine(440, 16000, 1600, 12000)));
    VoiceServer server;
    ASSERT_TRUE(server.open("127.0.0.1"));
    voice::start_group_voice_client("127.0.0.1", server.sock.local_port());
    std::vector<long> sizes;
    const std::string got = server.collect(1500ms, &sizes, 10s);
    ASSERT_GT(sizes.size(), 20u);
    for (long n : sizes) EXPECT_EQ(n, 640);
    EXPECT_EQ(
        test::dominant(test::from_bytes(got.substr(got.size() - 16000)), 16000, {440, 1000, 2000}),
        440);

    // Half a second of the teacher at 20000: played at 10000.
    const Pcm teacher = test::sine(1000, 16000, 8000, 20000);
    const std::string tb = test::to_bytes(teacher);
    for (size_t off = 0; off < tb.size(); off += 640) {
        const std::string d = "__T__" + tb.substr(off, 640);
        server.sock.send_to(server.agent_ip, server.agent_port, d.data(), d.size());
        std::this_thread::sleep_for(20ms);
    }
    const Pcm rec = wait_loud(*rig_, 5000, 3s);
    const auto span = test::loud_span(rec, 5000);
    ASSERT_GT(span.second, 0u);
    int peak = 0;
    for (int16_t x : slice(rec, span)) peak = std::max(peak, std::abs(static_cast<int>(x)));
    EXPECT_NEAR(peak, 10000, 300);
    EXPECT_EQ(test::dominant(slice(rec, span), 16000, {440, 1000, 2000}), 1000);
    // Stopped and waited for: the client closes its devices before the next test opens its own.
    EXPECT_TRUE(voice::end_group_voice_client(10s));
}

// A teacher stream paced at 50 frames a second, as the console sends it, plays as one span,
// and the microphone's frames leave one by one; both under the players' 200 ms setting that
// the agent's start-up puts in its environment. The figures are printed.
TEST_F(Audio, GroupVoicePlaysAPacedStreamWholeAndSendsFramesWithoutGaps) {
    platform::env_set("PULSE_LATENCY_MSEC", "200");
    make_rig(voice::GROUP_RATE);
    ASSERT_TRUE(rig_->feed_microphone(test::sine(440, 16000, 1600, 12000)));
    VoiceServer server;
    ASSERT_TRUE(server.open("127.0.0.1"));
    voice::start_group_voice_client("127.0.0.1", server.sock.local_port());
    ASSERT_FALSE(server.collect(200ms, nullptr, 10s).empty()) << "no frames from the agent";

    // Two seconds of the agent's frames: the longest wait between two of them.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    {
        char buf[4096];
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end)
            if (server.sock.recv_from(buf, sizeof buf, 50) > 0)
                arrivals.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_GT(arrivals.size(), 50u);
    long longest_ms = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
        longest_ms = std::max<long>(
            longest_ms, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              arrivals[i] - arrivals[i - 1])
                                              .count()));
    std::printf("group voice: %zu frames in 2 s, longest gap %ld ms\n", arrivals.size(),
                longest_ms);
    EXPECT_LE(longest_ms, 60);

    // Three seconds of the teacher (150 frames), each sent at its own time from the start.
    const Pcm teacher = test::sine(1000, 16000, 48000, 20000);
    const std::string tb = test::to_bytes(teacher);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i * 640 < tb.size(); ++i) {
        std::this_thread::sleep_until(t0 + i * 20ms);
        const std::string d = "__T__" + tb.substr(i * 640, 640);
        server.sock.send_to(server.agent_ip, server.agent_port, d.data(), d.size());
    }
    const Pcm rec = wait_loud(*rig_, 5000, 5s);
    const auto span = test::loud_span(rec, 5000);
    ASSERT_GT(span.second, 0u);
    const double silent = test::silent_window_share(rec, span, 16000, 2500);
    std::printf("group voice: played %.2f s of 3 s, %.1f %% of 10 ms windows silent\n",
                static_cast<double>(span.second - span.first) / 16000, 100 * silent);
    EXPECT_LE(silent, 0.02);
    EXPECT_GE(span.second - span.first, 16000u * 29 / 10);
    EXPECT_TRUE(voice::end_group_voice_client(10s));
}

TEST_F(Audio, SecondGroupStartEndsTheFirstClientAndStopWindsDownQuickly) {
    make_rig(voice::GROUP_RATE);
    VoiceServer a, b;
    ASSERT_TRUE(a.open("127.0.0.1"));
    ASSERT_TRUE(b.open("127.0.0.2"));
    voice::start_group_voice_client("127.0.0.1", a.sock.local_port());
    auto first = voice::current_group_voice_client();
    ASSERT_FALSE(a.collect(500ms, nullptr, 10s).empty());
    voice::start_group_voice_client("127.0.0.2", b.sock.local_port());
    auto second = voice::current_group_voice_client();
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->running());
    EXPECT_TRUE(first->wait_ended(2s));
    a.collect(100ms);  // what was on its way
    EXPECT_TRUE(a.collect(500ms).empty());
    EXPECT_FALSE(b.collect(500ms, nullptr, 10s).empty());

    voice::stop_group_voice_client();
    EXPECT_EQ(voice::current_group_voice_client(), nullptr);
    // The client notices at once; its frames stop with it.
    b.collect(250ms);
    EXPECT_TRUE(b.collect(500ms).empty());
    EXPECT_TRUE(second->wait_ended(1s));
}

// The end of the connection that started them (a clean-up step): a listener whose console
// sends nothing and the group client are gone, with their sockets and devices, when it returns.
TEST_F(Audio, EndOfTheConnectionLeavesNoListenerOrGroupClientBehind) {
    RowRig r;
    ASSERT_NO_FATAL_FAILURE(open(r, voice::LISTEN_RATE, voice::LISTEN_PORT));
    auto& [console, pair, table, agent] = r;
    ToastLog toasts;
    agent.bus = &toasts.bus;
    CommandContext ctx{pair.conn, agent};
    VoiceServer server;
    ASSERT_TRUE(server.open("127.0.0.1"));
    const size_t threads_before = thread_count();

    testing::internal::CaptureStdout();
    table.dispatch("__start_listen__", ctx);
    std::string err;
    platform::TcpSocket s = console.accept(5000, &err);
    ASSERT_TRUE(s.valid()) << err;
    voice::start_group_voice_client("127.0.0.1", server.sock.local_port());
    ASSERT_FALSE(server.collect(200ms, nullptr, 10s).empty()) << "no frames from the agent";
    EXPECT_GT(thread_count(), threads_before);

    voice::end_sessions();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("🔊 Đang nghe trình diễn...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("🛑 Đã dừng nghe trình diễn.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[GroupVoice] DỪNG thoại nhóm\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("❌"), std::string::npos) << out;
    // At most as many as before: a listener that an earlier test forgot may end meanwhile.
    EXPECT_LE(thread_count(), threads_before);
    EXPECT_EQ(voice::live_sessions(), 0u);
    EXPECT_EQ(voice::current_group_voice_client(), nullptr);
    // The listener's socket is closed: the console reads its end.
    s.set_recv_timeout(10000);
    char b;
    EXPECT_EQ(s.recv_some(&b, 1), 0);
    // The group client's socket too: nothing more comes once what was on its way is in.
    server.collect(100ms);
    EXPECT_TRUE(server.collect(500ms).empty());
}

}  // namespace

namespace {

TEST_F(Audio, GroupVoiceRowStartsTheClientAndShowsTheGroupToast) {
    make_rig(voice::GROUP_RATE);
    VoiceServer server;
    ASSERT_TRUE(server.open("127.0.0.1"));
    const std::string port = std::to_string(server.sock.local_port());
    const CommandTable table = voice_table();
    ToastLog toasts;
    AgentContext agent;
    agent.bus = &toasts.bus;
    CommandContext ctx{nullptr, agent};

    testing::internal::CaptureStdout();
    table.dispatch("__group_voice__| Start |127.0.0.1| " + port + " | Nhóm A |an; bình;; ", ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("RAW __group_voice__ CMD: ", 0), 0u) << out;
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0].first, "Nhóm A");
    EXPECT_EQ(toasts.shown[0].second, "Bạn đang hội thoại với:\n👤 an\n👤 bình");
    EXPECT_FALSE(server.collect(300ms, nullptr, 10s).empty());
    auto first = voice::current_group_voice_client();
    ASSERT_NE(first, nullptr);

    table.dispatch("__group_voice__|start|127.0.0.1|" + port, ctx);
    ASSERT_EQ(toasts.shown.size(), 2u);
    EXPECT_EQ(toasts.shown[1].first, "Nhóm thoại");
    EXPECT_EQ(toasts.shown[1].second, "Bạn đang trong một nhóm thoại.");
    EXPECT_FALSE(first->running());
    auto second = voice::current_group_voice_client();
    ASSERT_NE(second, nullptr);

    table.dispatch("__group_voice__|stop", ctx);
    EXPECT_EQ(toasts.hidden, 1);
    EXPECT_EQ(voice::current_group_voice_client(), nullptr);
    // A port that is no number ends the connection, and starts nothing.
    EXPECT_THROW(table.dispatch("__group_voice__|start|127.0.0.1|x", ctx), std::exception);
    EXPECT_EQ(voice::current_group_voice_client(), nullptr);
    EXPECT_EQ(toasts.shown.size(), 2u);
    // The rows do not wait, but both clients wind down by themselves.
    EXPECT_FALSE(second->running());
    EXPECT_TRUE(first->wait_ended(10s));
    EXPECT_TRUE(second->wait_ended(10s));
}

}  // namespace
