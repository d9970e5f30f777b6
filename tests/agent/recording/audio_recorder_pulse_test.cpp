// Real recordings with the real ffmpeg from the test run's PulseAudio server: the test-tone
// source as the microphone and the null sink's monitor as the computer's sound.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "recording/audio_recorder.h"
#include "recording/device_detect.h"

namespace {

namespace fs = std::filesystem;
using noru::FFMpegAudioRecorder;

using noru::test::kMonitor;
using noru::test::kTone;
using noru::test::require_audio;

TEST(PulseDevices, ListingSortsMonitorsAsLoopbacks) {
    require_audio();
    const auto lists = noru::list_audio_devices("ffmpeg");
    auto has = [](const std::vector<std::string>& l, const char* n) {
        return std::find(l.begin(), l.end(), n) != l.end();
    };
    EXPECT_TRUE(has(lists.mics, kTone));
    EXPECT_FALSE(has(lists.mics, kMonitor));
    EXPECT_TRUE(has(lists.loops, kMonitor));
    EXPECT_FALSE(has(lists.loops, kTone));
    EXPECT_TRUE(has(lists.all_audio, kTone) && has(lists.all_audio, kMonitor));
}

TEST(PulseRecording, RealTracksGivePcmWavOfTheRightShape) {
    require_audio();
    struct Case {
        const char* what;
        std::optional<std::string> loopback;
        int channels;
    };
    const Case cases[] = {
        {"microphone and monitor mixed", std::string(kMonitor), 2},
        {"microphone alone", std::nullopt, 2},
        {"microphone alone, mono", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        noru::test::RecordingHome home;
        const std::string out = home.dir().file("rec");
        FFMpegAudioRecorder r(out, "ffmpeg", std::string(kTone), c.loopback, 44100, c.channels,
                              "pulse");
        const std::string final_path = r.start("voice.wav");
        // Three seconds from when the captures write their tracks: a loaded machine may take
        // a while to open the devices.
        const fs::path mic_track = fs::u8path(out) / "voice.mic.flac";
        const fs::path spk_track = fs::u8path(out) / "voice.spk.flac";
        noru::test::wait_until(
            [&] {
                std::error_code ec;
                return fs::file_size(mic_track, ec) > 0 &&
                       (!c.loopback || fs::file_size(spk_track, ec) > 0);
            },
            std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto [path, err] = r.stop();
        ASSERT_EQ(err, "") << noru::test::read_file(
            noru::platform::path_join(out, "ffmpeg_last.log"));
        EXPECT_EQ(path, final_path);
        const auto wav = noru::test::read_wav(final_path);
        ASSERT_TRUE(wav.ok) << "not a WAV file";
        EXPECT_EQ(wav.format, 1) << "PCM";
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_GT(wav.seconds(), 2.0);
        EXPECT_LT(wav.seconds(), 5.0);
        EXPECT_FALSE(fs::exists(fs::u8path(out) / "voice.mic.flac"));
        EXPECT_FALSE(fs::exists(fs::u8path(out) / "voice.spk.flac"));
    }
}

TEST(PulseRecording, MicrophoneThatCannotOpen) {
    require_audio();
    noru::test::RecordingHome home;
    const std::string out = home.dir().file("rec");
    FFMpegAudioRecorder r(out, "ffmpeg", std::string("noru_no_such_source"), std::string(kMonitor),
                          44100, 2, "pulse");
    const std::string final_path = r.start("broken.wav");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [path, err] = r.stop();
    EXPECT_EQ(err, "MIC file lỗi hoặc quá nhỏ. Xem ffmpeg_last.log.");
    EXPECT_EQ(path, final_path);
    EXPECT_FALSE(fs::exists(fs::u8path(final_path)));
    EXPECT_NE(noru::test::read_file(noru::platform::path_join(out, "ffmpeg_last.log"))
                  .find("noru_no_such_source"),
              std::string::npos)
        << "the capture log tells why";
}

TEST(RecorderStopLinux, CaptureIgnoringQAndTermIsKilledFiveSecondsLater) {
    noru::test::RecordingHome home;
    noru::test::FfmpegStandIn ff;
    ff.set("NORU_FFSTANDIN_IGNORE_Q", "1");
    ff.set("NORU_FFSTANDIN_IGNORE_TERM", "1");
    FFMpegAudioRecorder r(home.dir().file("rec"), ff.path(), std::string("Mic"), std::nullopt,
                          44100, 2, "pulse");
    r.start("stuck.wav");
    ASSERT_TRUE(
        noru::test::wait_until([&] { return ff.runs().size() == 1; }, std::chrono::seconds(10)));
    const auto t0 = std::chrono::steady_clock::now();
    r.stop(300);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(5300)) << "terminate is waited on for 5 s";
    EXPECT_FALSE(r.running());
    ASSERT_FALSE(ff.pids().empty());  // the capture's, then the conversion's
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(ff.pids()[0]), 0), -1) << "the capture still runs";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
