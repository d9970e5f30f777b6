// Real recordings with the real ffmpeg from the test run's PulseAudio server: the test-tone
// source as the microphone and the null sink's monitor as the computer's sound.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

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

// The furthest "time=" of ffmpeg's progress lines in `log` (both captures write there).
double encoded_seconds(const std::string& log) {
    static const std::regex progress("time=([0-9]+):([0-9]{2}):([0-9]{2}(\\.[0-9]+)?)");
    double best = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), progress);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        best = std::max(best, std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]));
    }
    return best;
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
        // Stopped once a capture has encoded three seconds of sound, by the progress ffmpeg
        // writes to the log: on a loaded machine the devices open late and the captures fall
        // behind the clock, so seconds waited are not seconds recorded. (The tracks on disk
        // grow only in large steps, a silent one not at all before its end.)
        const std::string log = noru::platform::path_join(out, "ffmpeg_last.log");
        double longest = 0;  // the longer track's seconds when the stop begins
        const bool recorded = noru::test::wait_until(
            [&] {
                longest = encoded_seconds(noru::test::read_file(log));
                return longest >= 3.0;
            },
            std::chrono::seconds(60));
        const std::string progress = noru::test::read_file(log);
        const auto [path, err] = r.stop();
        ASSERT_TRUE(recorded) << "the captures did not reach three seconds:\n" << progress;
        ASSERT_EQ(err, "") << noru::test::read_file(
            noru::platform::path_join(out, "ffmpeg_last.log"));
        EXPECT_EQ(path, final_path);
        const auto wav = noru::test::read_wav(final_path);
        ASSERT_TRUE(wav.ok) << "not a WAV file";
        EXPECT_EQ(wav.format, 1) << "PCM";
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.channels, c.channels);
        // The mix is as long as the longer track: what it held when the stop began (less what
        // a loaded machine's capture may have dropped), plus what the captures took in until
        // they ended (the loopback runs on while the microphone's capture stops).
        EXPECT_GE(wav.seconds(), 2.5);
        EXPECT_LT(wav.seconds(), longest + 5.0);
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
    // Stopped once the capture has told why it cannot open the source.
    const std::string log = noru::platform::path_join(out, "ffmpeg_last.log");
    noru::test::wait_until(
        [&] { return noru::test::read_file(log).find("noru_no_such_source") != std::string::npos; },
        std::chrono::seconds(30));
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
