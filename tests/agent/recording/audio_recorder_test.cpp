// The recorder's command lines and its whole start-stop-mix cycle against the ffmpeg
// stand-in: the gentle stop, a capture that ignores "q", a microphone or loopback that
// fails to open, and the errors that come before anything starts.

#include "recording/audio_recorder.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace {

namespace fs = std::filesystem;
using noru::FFMpegAudioRecorder;
using Args = std::vector<std::string>;

bool exists(const std::string& p) {
    return fs::exists(fs::u8path(p));
}

std::string start_error(FFMpegAudioRecorder& r) {
    try {
        r.start("x.wav");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(started)";
}

TEST(AudioRecorderCommands, InputArgumentsPerBackend) {
    struct Case {
        const char* backend;
        Args mic_cmd;
    };
    const Case cases[] = {
        {"dshow",
         {"ff", "-hide_banner", "-y", "-f", "dshow", "-rtbufsize", "256M", "-thread_queue_size",
          "8192", "-i", "audio=Mic A", "-ar", "48000", "-ac", "1", "-c:a", "flac", "t.mic.flac"}},
        {"wasapi",
         {"ff", "-hide_banner", "-y", "-f", "wasapi", "-thread_queue_size", "8192", "-i",
          "audio=Mic A", "-ar", "48000", "-ac", "1", "-c:a", "flac", "t.mic.flac"}},
        {"  PULSE \t",
         {"ff", "-hide_banner", "-y", "-f", "pulse", "-thread_queue_size", "8192", "-i", "Mic A",
          "-ar", "48000", "-ac", "1", "-c:a", "flac", "t.mic.flac"}},
        {" DShow",
         {"ff", "-hide_banner", "-y", "-f", "dshow", "-rtbufsize", "256M", "-thread_queue_size",
          "8192", "-i", "audio=Mic A", "-ar", "48000", "-ac", "1", "-c:a", "flac", "t.mic.flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backend);
        FFMpegAudioRecorder r("out", "ff", "Mic A", "Loop B", 48000, 2, c.backend);
        EXPECT_EQ(r.mic_command("ff", "t.mic.flac"), c.mic_cmd);
        // The loopback differs only in its device, its channel count and its track.
        Args spk = c.mic_cmd;
        for (auto& a : spk) {
            if (a == "audio=Mic A") a = "audio=Loop B";
            if (a == "Mic A") a = "Loop B";
            if (a == "t.mic.flac") a = "t.spk.flac";
        }
        spk[spk.size() - 4] = "2";
        EXPECT_EQ(r.loopback_command("ff", "t.spk.flac"), spk);
    }
}

TEST(AudioRecorderCommands, MixCommandAndGraph) {
    FFMpegAudioRecorder r("out", "ff", "Mic", "Loop", 44100, 2, "pulse");
    EXPECT_EQ(
        r.mix_command("ff", "s.spk.flac", "s.mic.flac", "s.wav"),
        (Args{"ff", "-hide_banner", "-y", "-i", "s.spk.flac", "-i", "s.mic.flac", "-filter_complex",
              ("[0:a]asetpts=N/SR/TB,aresample=44100[a0];[1:a]asetpts=N/SR/TB,aresample="
               "44100[a1];[a0][a1]amix=inputs=2:duration=longest:dropout_transition=0[m]"),
              "-map", "[m]", "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "s.wav"}));
}

TEST(AudioRecorderStart, FailuresBeforeAnythingStarts) {
    noru::test::RecordingHome home;
    noru::test::FfmpegStandIn ff;
    const std::string out = home.dir().file("rec");
    struct Case {
        const char* what;
        std::string ffmpeg;
        std::optional<std::string> mic;
        std::string backend;
        std::string error;
    };
    const std::string missing = home.dir().file("no/such/ffmpeg-x");
    const Case cases[] = {
        {"unknown backend", ff.path(), "Mic", " ALSA ", "backend 'alsa' không hỗ trợ."},
        {"no microphone", ff.path(), std::nullopt, "pulse", "Thiếu tên thiết bị mic_device."},
        {"ffmpeg nowhere", missing, "Mic", "pulse",
         "Không tìm thấy ffmpeg tại '" + missing + "' và cũng không có trong PATH."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FFMpegAudioRecorder r(out, c.ffmpeg, c.mic, "Loop", 44100, 2, c.backend);
        EXPECT_EQ(start_error(r), c.error);
        EXPECT_FALSE(r.running());
    }
    EXPECT_TRUE(ff.runs().empty()) << "nothing may start after a failed check";
}

TEST(AudioRecorderStart, ResolvesOnTheSearchPathByName) {
    noru::test::FfmpegStandIn ff;
    const std::string dir = fs::u8path(ff.path()).parent_path().u8string();
    noru::test::ScopedEnv path("PATH", dir);
    FFMpegAudioRecorder r("out", "ffmpeg", "Mic");
    EXPECT_EQ(fs::u8path(r.resolve_ffmpeg()).parent_path(), fs::u8path(dir));
    FFMpegAudioRecorder empty_name("out", "", "Mic");
    EXPECT_EQ(fs::u8path(empty_name.resolve_ffmpeg()).parent_path(), fs::u8path(dir));
}

TEST(AudioRecorderCycle, TwoTracksStopGentlyAndMix) {
    for (const char* backend : {"dshow", "wasapi", "pulse"}) {
        SCOPED_TRACE(backend);
        noru::test::RecordingHome home;
        noru::test::FfmpegStandIn ff;
        const std::string out = home.dir().file("rec");
        FFMpegAudioRecorder r(out, ff.path(), "Mic A", "Loop B", 44100, 2, backend);
        // An upper-case ending is still the ending: the tracks follow the stem directly.
        const std::string final_path = r.start("Bai1.WAV");
        EXPECT_EQ(final_path, noru::platform::path_join(out, "Bai1.WAV"));
        const std::string mic = noru::platform::path_join(out, "Bai1.mic.flac");
        const std::string spk = noru::platform::path_join(out, "Bai1.spk.flac");
        // Under Wine on a loaded machine the stand-ins take seconds to start, not moments.
        ASSERT_TRUE(noru::test::wait_until([&] { return ff.runs().size() == 2; },
                                           std::chrono::seconds(60)));
        auto runs = ff.runs();
        Args mic_cmd = r.mic_command(ff.path(), mic);
        Args spk_cmd = r.loopback_command(ff.path(), spk);
        // The two captures start side by side: either may record its arguments first.
        if (runs[0] != Args(mic_cmd.begin() + 1, mic_cmd.end())) std::swap(runs[0], runs[1]);
        EXPECT_EQ(runs[0], Args(mic_cmd.begin() + 1, mic_cmd.end()));
        EXPECT_EQ(runs[1], Args(spk_cmd.begin() + 1, spk_cmd.end()));
        EXPECT_TRUE(exists(noru::platform::path_join(out, "ffmpeg_last.log")));

        const auto [path, err] = r.stop();
        EXPECT_EQ(err, "");
        EXPECT_EQ(path, final_path);
        EXPECT_EQ(ff.q_count(), 2) << "each capture gets its q";
        runs = ff.runs();
        ASSERT_EQ(runs.size(), 3u);
        Args mix = r.mix_command(ff.path(), spk, mic, final_path);
        EXPECT_EQ(runs[2], Args(mix.begin() + 1, mix.end()));
        EXPECT_TRUE(noru::test::read_wav(final_path).ok);
        EXPECT_FALSE(exists(mic));
        EXPECT_FALSE(exists(spk));
        EXPECT_TRUE(exists(noru::platform::path_join(out, "ffmpeg_mix.log")));
        EXPECT_FALSE(r.running());
    }
}

TEST(AudioRecorderCycle, DefaultNameIsTimestamped) {
    noru::test::RecordingHome home;
    noru::test::FfmpegStandIn ff;
    FFMpegAudioRecorder r(home.dir().file("rec"), ff.path(), "Mic");
    const std::string name = fs::u8path(r.start()).filename().u8string();
    r.stop();
    ASSERT_EQ(name.size(), std::string("record-20261221-051500.wav").size()) << name;
    EXPECT_EQ(name.substr(0, 7), "record-");
    EXPECT_EQ(name[15], '-');
    EXPECT_EQ(name.substr(22), ".wav");
    for (size_t i : {7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u, 19u, 20u, 21u})
        EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
}

TEST(AudioRecorderCycle, TrackProblemsAtStop) {
    struct Case {
        const char* what;
        bool loopback;
        const char* bad_device;
        std::string error;
        bool final_exists;
    };
    const Case cases[] = {
        {"microphone fails to open", true, "Mic A",
         "MIC file lỗi hoặc quá nhỏ. Xem ffmpeg_last.log.", false},
        {"loopback fails to open: the microphone alone", true, "Loop B", "", true},
        {"no loopback at all: the microphone alone", false, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        noru::test::RecordingHome home;
        noru::test::FfmpegStandIn ff;
        ff.set("NORU_FFSTANDIN_BAD_DEVICE", c.bad_device);
        const std::string out = home.dir().file("rec");
        FFMpegAudioRecorder r(out, ff.path(), "Mic A",
                              c.loopback ? std::optional<std::string>("Loop B") : std::nullopt,
                              44100, 2, "pulse");
        const std::string final_path = r.start("take.wav");
        ASSERT_TRUE(noru::test::wait_until(
            [&] { return ff.runs().size() == (c.loopback ? 2u : 1u); }, std::chrono::seconds(60)));
        const auto [path, err] = r.stop(3000);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(path, final_path);
        EXPECT_EQ(exists(final_path), c.final_exists);
        if (!c.final_exists) continue;
        // The microphone alone is converted, not renamed: the final file is PCM.
        const Args conv{
            "-hide_banner", "-y",        "-i",      noru::platform::path_join(out, "take.mic.flac"),
            "-c:a",         "pcm_s16le", "-ar",     "44100",
            "-ac",          "2",         final_path};
        EXPECT_EQ(ff.runs().back(), conv);
        EXPECT_EQ(noru::test::read_wav(final_path).format, 1);
        EXPECT_FALSE(exists(noru::platform::path_join(out, "take.mic.flac")));
        EXPECT_FALSE(exists(noru::platform::path_join(out, "take.spk.flac")));
    }
}

TEST(AudioRecorderStop, CapturesAreSparedAndOneThatDiesIsAnErrorNotSaved) {
    for (const bool mic_dies : {true, false}) {
        SCOPED_TRACE(mic_dies ? "microphone" : "loopback");
        noru::test::RecordingHome home;
        noru::test::FfmpegStandIn ff;
        FFMpegAudioRecorder r(home.dir().file("rec"), ff.path(), "Mic A", "Loop B", 44100, 2,
                              "pulse");
        const std::string final_path = r.start("cut.wav");
        ASSERT_TRUE(noru::test::wait_until([&] { return ff.runs().size() == 2; },
                                           std::chrono::seconds(60)));
        // A loopback that ends before it has recorded anything is taken as no loopback (the
        // microphone alone), not as a death: both tracks must have something first. On a
        // loaded machine that can take a while after the start.
        const std::string out = home.dir().file("rec");
        auto recorded = [&](const char* track) {
            std::error_code ec;
            const auto size = fs::file_size(fs::u8path(noru::platform::path_join(out, track)), ec);
            return !ec && size >= FFMpegAudioRecorder::kMinTrackBytes;
        };
        ASSERT_TRUE(noru::test::wait_until(
            [&] { return recorded("cut.mic.flac") && recorded("cut.spk.flac"); },
            std::chrono::seconds(60)));
        // The sweeps read this list: both captures are on it while they record.
        const auto spared = noru::spared_from_sweeps();
        ASSERT_EQ(spared.size(), 2u);
        EXPECT_FALSE(r.capture_died());
        // The first spared is the microphone's (it starts first).
        noru::platform::kill_process(mic_dies ? spared[0] : spared[1]);
        ASSERT_TRUE(
            noru::test::wait_until([&] { return r.capture_died(); }, std::chrono::seconds(60)));
        const auto [path, err] = r.stop(3000);
        EXPECT_EQ(err, noru::kCaptureDied);
        // What was recorded is kept.
        EXPECT_EQ(path, final_path);
        EXPECT_TRUE(noru::test::read_wav(final_path).ok);
        EXPECT_TRUE(noru::spared_from_sweeps().empty());
    }
}

TEST(AudioRecorderStop, CaptureIgnoringQIsTerminatedAfterTheTimeout) {
    noru::test::RecordingHome home;
    noru::test::FfmpegStandIn ff;
    ff.set("NORU_FFSTANDIN_IGNORE_Q", "1");
    FFMpegAudioRecorder r(home.dir().file("rec"), ff.path(), "Mic A", std::nullopt, 44100, 2,
                          "pulse");
    r.start("stuck.wav");
    ASSERT_TRUE(
        noru::test::wait_until([&] { return ff.runs().size() == 1; }, std::chrono::seconds(60)));
    const auto t0 = std::chrono::steady_clock::now();
    const auto [path, err] = r.stop(700);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ff.q_count(), 1) << "q is asked first";
    EXPECT_GE(waited, std::chrono::milliseconds(700)) << "the time-out is waited out";
    EXPECT_FALSE(r.running());
    // What the capture wrote before it was ended still makes the recording.
    EXPECT_EQ(err, "");
    EXPECT_TRUE(exists(path));
}

}  // namespace
