// The sample-student listener with its real PortAudio output on the test's PulseAudio null
// sink, inside the test's own network namespace: what the sink's monitor records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/sample_student.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "pulse_rig.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
namespace ss = sample_student;

// Points PortAudio at the test's null sink and records its monitor into `rec`.
std::unique_ptr<platform::Process> record_speaker(const test::TempDir& dir,
                                                  const std::string& rec) {
    // ALSA's default device is the PulseAudio server, and its default sink the test's null
    // sink (the server may be shared): read before PortAudio starts in this process.
    test::write_file(dir.file(".asoundrc"),
                     "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    platform::env_set("HOME", dir.path());
    platform::env_set("PULSE_SINK", "noru_null");
    platform::ProcessOptions o;
    o.args = {"parec",
              "-d",
              "noru_null.monitor",
              "--rate=16000",
              "--channels=1",
              "--format=s16le",
              "--raw",
              "--latency-msec=20",
              rec};
    o.in = o.out = o.err = platform::Stdio::null();
    return platform::Process::start(o);
}

std::vector<int16_t> samples(const std::string& raw) {
    std::vector<int16_t> v;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        v.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                         (static_cast<uint8_t>(raw[i + 1]) << 8)));
    return v;
}

TEST(SampleAudioOnTheSpeaker, AShortDatagramIsPlayedWhole) {
    test::TempDir dir;
    const std::string rec = dir.file("rec.raw");
    auto recorder = record_speaker(dir, rec);
    ASSERT_TRUE(recorder);
    ss::view_audio::start();
    ASSERT_TRUE(ss::view_audio::is_running());
    std::this_thread::sleep_for(1500ms);  // the listener joins and its stream starts
    ASSERT_TRUE(ss::view_audio::is_running()) << "no PortAudio output here";

    // 500 samples (1,000 bytes, a third of a 2,048-byte buffer) of one loud value.
    std::string datagram(1000, '\0');
    for (size_t i = 0; i < datagram.size(); i += 2) {
        const int16_t v = 12000;
        datagram[i] = static_cast<char>(v & 0xff);
        datagram[i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    // A live stream: silence in whole buffers a little faster than it plays (so the output
    // never runs dry), the short datagram once in the middle.
    platform::UdpSocket tx = platform::UdpSocket::open();
    ASSERT_TRUE(tx.set_multicast_ttl(1) && tx.set_multicast_loop(true));
    const std::string silence(2048, '\0');
    for (int i = 0; i < 40; ++i) {
        const std::string& d = i == 20 ? datagram : silence;
        tx.send_to(ss::GROUP, ss::AUDIO_PORT, d.data(), d.size());
        std::this_thread::sleep_for(55ms);
    }
    std::this_thread::sleep_for(500ms);
    recorder->terminate();
    recorder->wait_for(3000);
    ss::view_audio::stop();
    ASSERT_TRUE(test::wait_until([] { return ss::audio_workers_alive() == 0; }, 2000ms));

    const std::string raw = test::read_file(rec);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                               (static_cast<uint8_t>(raw[i + 1]) << 8));
        if (v > 6000) ++loud;
    }
    // Every sample of it, give or take the sink's resampling at the edges.
    EXPECT_GE(loud, 450u) << raw.size() << " bytes recorded";
    EXPECT_LE(loud, 560u) << raw.size() << " bytes recorded";
}

// The sender's pace: 2,048-byte datagrams (1,024 samples) every 64 ms, a tone throughout,
// under the players' 200 ms setting of the agent's start-up. The listener plays them as one
// span; the share of silent 10 ms windows is printed.
TEST(SampleAudioOnTheSpeaker, PacedDatagramsPlayWithoutGaps) {
    platform::env_set("PULSE_LATENCY_MSEC", "200");
    test::TempDir dir;
    const std::string rec = dir.file("rec.raw");
    auto recorder = record_speaker(dir, rec);
    ASSERT_TRUE(recorder);
    ss::view_audio::start();
    ASSERT_TRUE(ss::view_audio::is_running());
    std::this_thread::sleep_for(1500ms);  // the listener joins and its stream starts
    ASSERT_TRUE(ss::view_audio::is_running()) << "no PortAudio output here";

    platform::UdpSocket tx = platform::UdpSocket::open();
    ASSERT_TRUE(tx.set_multicast_ttl(1) && tx.set_multicast_loop(true));
    // A 500 Hz square wave at 10000: every 10 ms window of it holds loud samples.
    std::string datagram(2048, '\0');
    for (size_t i = 0; i < datagram.size(); i += 2) {
        const int16_t v = (i / 2) % 32 < 16 ? 10000 : -10000;
        datagram[i] = static_cast<char>(v & 0xff);
        datagram[i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    const int count = 50;  // 3.2 s
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(t0 + i * 64ms);
        tx.send_to(ss::GROUP, ss::AUDIO_PORT, datagram.data(), datagram.size());
    }
    std::vector<int16_t> got;
    // Until the recording holds a fifth of a second of quiet after the stream.
    ASSERT_TRUE(test::wait_until(
        [&] {
            got = samples(test::read_file(rec));
            size_t last = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (std::abs(int(got[i])) >= 5000) last = i + 1;
            return last > 0 && got.size() - last > 3200;
        },
        5000ms));
    recorder->terminate();
    recorder->wait_for(3000);
    ss::view_audio::stop();
    ASSERT_TRUE(test::wait_until([] { return ss::audio_workers_alive() == 0; }, 2000ms));

    size_t first = got.size(), last = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i])) >= 5000) {
            first = std::min(first, i);
            last = i + 1;
        }
    ASSERT_LT(first, last);
    const double share = test::silent_window_share(got, {first, last}, 16000, 5000);
    std::printf("sample listener: played %.2f s of %.2f s, %.1f %% of 10 ms windows silent\n",
                static_cast<double>(last - first) / 16000, count * 0.064, 100 * share);
    EXPECT_LE(share, 0.02);
    // Nothing lost either, give or take the device's start.
    EXPECT_GE(last - first, 16000u * 3);
}

}  // namespace
}  // namespace noru
