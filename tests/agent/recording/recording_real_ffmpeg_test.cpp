// Windows only (under Wine): the recorder's command lines with the ffmpeg.exe the package
// ships (NORU_REAL_FFMPEG names it): the offline mix of two FLAC tracks and the conversion
// of a spoken answer give 16-bit PCM WAV files, and a microphone recording through
// DirectShow from the test run's PulseAudio tone, where Wine's capture filter allows it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "platform/process.h"
#include "recording/audio_recorder.h"
#include "recording/device_detect.h"

namespace {

namespace pf = noru::platform;

bool is_file(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

std::string real_ffmpeg() {
    const char* p = std::getenv("NORU_REAL_FFMPEG");
    return p ? p : "";
}

// Runs the real ffmpeg with `args` and waits for it (at most 60 s); its exit status.
int run_ffmpeg(const std::vector<std::string>& args, const std::string& log) {
    pf::ProcessOptions o;
    o.args = args;
    o.in = pf::Stdio::null();
    o.out = pf::Stdio::null();
    o.err = pf::Stdio::file(log);
    std::string err;
    auto p = pf::Process::start(o, &err);
    if (!p) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << err;
        return -1;
    }
    int code = -1;
    if (!p->wait_for(60000, &code)) {
        p->kill();
        p->wait_for(5000);
        ADD_FAILURE() << args[0] << " did not finish";
    }
    return code;
}

// A FLAC track of a lavfi tone: `seconds` long, `channels` channels, 44.1 kHz.
std::string tone_track(const noru::test::RecordingHome& home, const std::string& name,
                       double seconds, int channels, int frequency) {
    const std::string path = home.dir().file(name);
    const int code = run_ffmpeg({real_ffmpeg(), "-hide_banner", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(frequency) +
                                     ":sample_rate=44100:duration=" + std::to_string(seconds),
                                 "-ac", std::to_string(channels), "-c:a", "flac", path},
                                home.dir().file(name + ".log"));
    EXPECT_EQ(code, 0) << noru::test::read_file(home.dir().file(name + ".log"));
    return path;
}

class RealFfmpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(real_ffmpeg().empty()) << "NORU_REAL_FFMPEG is not set";
        ASSERT_TRUE(is_file(real_ffmpeg())) << real_ffmpeg();
    }
    noru::test::RecordingHome home_;
};

TEST_F(RealFfmpeg, MixOfTwoTracksIsPcmWavAsLongAsTheLonger) {
    const std::string mic = tone_track(home_, "r.mic.flac", 1.0, 1, 440);
    const std::string spk = tone_track(home_, "r.spk.flac", 1.5, 2, 660);
    noru::FFMpegAudioRecorder rec(home_.dir().path(), real_ffmpeg(), std::string("mic"),
                                  std::string("loop"), 44100, 2);
    const std::string final_path = home_.dir().file("r.wav");
    const std::string log = home_.dir().file("mix.log");
    ASSERT_EQ(run_ffmpeg(rec.mix_command(real_ffmpeg(), spk, mic, final_path), log), 0)
        << noru::test::read_file(log);
    const auto wav = noru::test::read_wav(final_path);
    ASSERT_TRUE(wav.ok) << noru::test::read_file(log);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_NEAR(wav.seconds(), 1.5, 0.05);
}

TEST_F(RealFfmpeg, SpokenAnswerConvertsToMonoPcmWav) {
    const std::string track = tone_track(home_, "answer.flac", 2.0, 2, 440);
    const std::string out = home_.dir().file("answer.wav");
    std::string err;
    ASSERT_TRUE(noru::ffmpeg_to_pcm_wav(real_ffmpeg(), track, out, 44100, 1, 60000,
                                        home_.dir().file("conv.log"), &err))
        << err << "\n"
        << noru::test::read_file(home_.dir().file("conv.log"));
    const auto wav = noru::test::read_wav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_NEAR(wav.seconds(), 2.0, 0.05);
}

// What Wine 8 gives: its DirectShow audio capture filter lists the PulseAudio sources but its
// pins answer no pin-category query, so ffmpeg's dshow input finds no capture pin.
const char* const kWineNoCapturePin = "Could not find output pin from audio only capture device";

TEST_F(RealFfmpeg, MicrophoneRecordingThroughDirectShowIsPcmWav) {
    // The device listing as the device dialog makes it, with the real ffmpeg.
    const auto lists = noru::list_audio_devices(real_ffmpeg());
    std::string tone;
    for (const auto& n : lists.all_audio)
        if (n.find("Sine source") != std::string::npos && n.find('@') == std::string::npos)
            tone = n;
    if (tone.empty())
        GTEST_SKIP() << "Wine lists no DirectShow capture device for the test's PulseAudio "
                        "tone source (no PulseAudio server?): "
                     << noru::test::read_file(noru::dshow_listing_path());

    noru::FFMpegAudioRecorder rec(home_.dir().path(), real_ffmpeg(), tone, std::nullopt, 44100, 2);
    const std::string final_path = rec.start("mic-only.wav");
    const std::string capture_log = home_.dir().file("ffmpeg_last.log");
    // Until ffmpeg has recorded a second, or has given up.
    noru::test::wait_until(
        [&] {
            const std::string t = noru::test::read_file(capture_log);
            return t.find("time=00:00:01") != std::string::npos ||
                   t.find(kWineNoCapturePin) != std::string::npos || rec.capture_died();
        },
        std::chrono::seconds(30));
    const auto [path, error] = rec.stop(5000);
    const std::string log = noru::test::read_file(capture_log);
    if (log.find(kWineNoCapturePin) != std::string::npos) {
        // The failure reaches the student as the recorder's own message, nothing is left.
        EXPECT_EQ(error, "MIC file lỗi hoặc quá nhỏ. Xem ffmpeg_last.log.");
        EXPECT_FALSE(is_file(final_path));
        GTEST_SKIP() << "Wine's DirectShow audio capture has no capture pin for ffmpeg: " << log;
    }
    ASSERT_EQ(error, "") << log;
    const auto wav = noru::test::read_wav(path);
    ASSERT_TRUE(wav.ok) << log;
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_GT(wav.seconds(), 0.5);
}

}  // namespace
