// Windows only (under Wine): the DirectShow listing through the ffmpeg stand-in, the files it
// leaves under the profile folder, and the Windows defaults of the recorder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "core/paths.h"
#include "platform/system_info.h"
#include "recording/audio_recorder.h"
#include "recording/device_detect.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const char* const kListing =
    "[dshow @ 000001d4] \"Integrated Camera\" (video)\r\n"
    "[dshow @ 000001d4]   Alternative name \"@device_pnp_cam\"\r\n"
    "[dshow @ 000001d4] \"Microphone Array (Realtek(R) Audio)\" (audio)\r\n"
    "[dshow @ 000001d4] \"Stereo Mix (Realtek(R) Audio)\" (audio)\r\n"
    "[dshow @ 000001d4] \"virtual-audio-capturer\" (audio)\r\n"
    "dummy: Immediate exit requested\r\n";

TEST(WindowsDevices, DshowListingThroughFfmpeg) {
    noru::test::RecordingHome home;
    noru::test::FfmpegStandIn ff;
    const std::string listing = home.dir().file("listing.txt");
    noru::test::write_file(listing, kListing);
    ff.set("NORU_FFSTANDIN_LISTING", listing);

    const auto lists = noru::list_audio_devices(ff.path());
    EXPECT_EQ(lists.all_audio, (Names{"Microphone Array (Realtek(R) Audio)",
                                      "Stereo Mix (Realtek(R) Audio)", "virtual-audio-capturer"}));
    EXPECT_EQ(lists.mics, (Names{"Microphone Array (Realtek(R) Audio)"}));
    EXPECT_EQ(lists.loops, (Names{"Stereo Mix (Realtek(R) Audio)", "virtual-audio-capturer"}));
    ASSERT_EQ(ff.runs().size(), 1u);
    EXPECT_EQ(ff.runs()[0],
              (Names{"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"}));
    // The whole listing is kept beside the saved devices for diagnosis.
    const std::string kept = noru::dshow_listing_path();
    EXPECT_EQ(fs::u8path(kept).parent_path(), fs::u8path(home.dir().path()) / "NORU");
    EXPECT_NE(noru::test::read_file(kept).find("virtual-audio-capturer\" (audio)"),
              std::string::npos);
}

TEST(WindowsDevices, ListingWithoutFfmpegIsEmpty) {
    noru::test::RecordingHome home;
    const auto lists = noru::list_audio_devices(home.dir().file("no\\ffmpeg.exe"));
    EXPECT_TRUE(lists.all_audio.empty() && lists.mics.empty() && lists.loops.empty());
}

TEST(WindowsDevices, SavedDevicesLiveInTheProfileFolder) {
    noru::test::RecordingHome home;
    ASSERT_TRUE(
        noru::save_devices("Microphone Array (Realtek(R) Audio)", "virtual-audio-capturer"));
    const fs::path expected = fs::u8path(home.dir().path()) / "NORU" / "config_audio_devices.json";
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(fs::u8path(noru::saved_devices_path()), expected);
    EXPECT_EQ(noru::load_saved_devices().spk_name, "virtual-audio-capturer");
}

TEST(WindowsRecorder, DefaultBackendIsDshow) {
    EXPECT_EQ(noru::default_backend(), "dshow");
    noru::FFMpegAudioRecorder r("out", "ffmpeg", std::string("Mic"));
    EXPECT_EQ(r.backend(), "dshow");
    EXPECT_EQ(r.mic_command("ffmpeg", "a.mic.flac")[4], "dshow");
}

}  // namespace
