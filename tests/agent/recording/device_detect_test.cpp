// Device listing parsers and classification over captured-style tool outputs, the saved
// pair of devices, and the name rules.

#include "recording/device_detect.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "core/paths.h"
#include "platform/system_info.h"

namespace {

using noru::AudioDeviceLists;
using Names = std::vector<std::string>;

const char* const kModern =
    "[dshow @ 000001d4] \"Integrated Camera\" (video)\n"
    "[dshow @ 000001d4]   Alternative name \"@device_pnp_\\\\?\\usb#vid_04f2&pid_b6d9\"\n"
    "[dshow @ 000001d4] \"Microphone Array (Realtek(R) Audio)\" (audio)\n"
    "[dshow @ 000001d4]   Alternative name \"@device_cm_{33D9A762-90C8}\\wave_{8E1}\"\n"
    "[dshow @ 000001d4] \"Stereo Mix (Realtek(R) Audio)\" (audio)\n"
    "[dshow @ 000001d4] \"virtual-audio-capturer\" (audio)\n"
    "[dshow @ 000001d4] \"Line In (High Definition Audio Device)\" (audio)\n"
    "[dshow @ 000001d4] \"Microphone (USB Camera)\" (audio)\n"
    "[dshow @ 000001d4] \"screen-capture-recorder\" (video)\n"
    "dummy: Immediate exit requested\n";

const char* const kSections =
    "[dshow @ 0x1] DirectShow video devices (some may be both video and audio devices)\n"
    "[dshow @ 0x1]  \"Integrated Camera\"\n"
    "[dshow @ 0x1]     Alternative name \"@device_pnp_cam\"\n"
    "[dshow @ 0x1] DirectShow audio devices\n"
    "[dshow @ 0x1]  \"Microphone (Realtek High Definition Audio)\"\n"
    "[dshow @ 0x1]     Alternative name \"@device_cm_wave_1\"\n"
    "[dshow @ 0x1]  \"Stereo Mix (Realtek High Definition Audio)\"\n"
    "[dshow @ 0x1]  \"Microphone (Realtek High Definition Audio)\"\n"
    "dummy: Immediate exit requested\n";

TEST(DshowListing, ParsesAudioNamesInOrder) {
    struct Case {
        const char* what;
        std::string listing;
        Names audio;
    };
    const Case cases[] = {
        {"modern lines: kind after the name, alternative names ignored",
         kModern,
         {"Microphone Array (Realtek(R) Audio)", "Stereo Mix (Realtek(R) Audio)",
          "virtual-audio-capturer", "Line In (High Definition Audio Device)",
          "Microphone (USB Camera)"}},
        {"kind in any case, spaces before it, leading spaces inside the quotes dropped",
         "[dshow] \"  USB Mic\"   (AUDIO)\n[dshow] \"Cam\"(Video)\n[dshow] \"USB Mic\" (audio)\n",
         {"USB Mic"}},
        {"older sections: the audio section's quoted texts, without repeats",
         kSections,
         {"Microphone (Realtek High Definition Audio)", "@device_cm_wave_1",
          "Stereo Mix (Realtek High Definition Audio)"}},
        {"no sections, but audio is mentioned: every quoted text",
         "Audio capture devices:\n \"Mic One\"\n \"Loop Two\" and \"Mic One\"\n",
         {"Mic One", "Loop Two"}},
        {"no sections and no audio anywhere", "devices:\n \"Cam One\"\n", {}},
        {"only video devices in modern form, older section empty, no fallback word",
         "[dshow] \"Webcam\" (video)\n",
         {}},
        {"a stray quote does not swallow the next device",
         "note: \"unterminated\n[dshow] \"Headset Mic\" (audio)\n",
         {"Headset Mic"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(noru::parse_dshow_audio_names(c.listing), c.audio);
    }
}

TEST(DshowListing, ClassifiesMicrophonesAndLoopbacks) {
    struct Case {
        const char* what;
        Names all;
        Names mics;
        Names loops;
    };
    const Case cases[] = {
        {"array microphone, vendor stereo mix, virtual capturer, line in, camera microphone",
         noru::parse_dshow_audio_names(kModern),
         {"Microphone Array (Realtek(R) Audio)", "Microphone (USB Camera)"},
         {"Stereo Mix (Realtek(R) Audio)", "virtual-audio-capturer"}},
        {"no microphone: the first acceptable name, here Line In",
         {"CABLE Output (VB-Audio Virtual Cable)", "Stereo Mix (X)", "Line In (HD Audio)",
          "Aux In"},
         {"Line In (HD Audio)"},
         {"Stereo Mix (X)"}},
        {"mic as a whole word only",
         {"Dynamic Input", "USB MIC-2", "What U Hear (SB)"},
         {"USB MIC-2"},
         {"What U Hear (SB)"}},
        {"nothing acceptable for the fallback",
         {"Speakers Loopback", "Playback Monitor", "Virtual Cable"},
         {},
         {"Speakers Loopback"}},
        {"repeats kept once", {"Mic A", "Mic A", "Loopback B"}, {"Mic A"}, {"Loopback B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioDeviceLists l = noru::classify_audio_devices(c.all);
        EXPECT_EQ(l.mics, c.mics);
        EXPECT_EQ(l.loops, c.loops);
        Names unique;
        for (const auto& n : c.all)
            if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
        EXPECT_EQ(l.all_audio, unique);
    }
}

TEST(PulseSources, ParsesShortListing) {
    const std::string out =
        "0\tnoru_null.monitor\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n"
        "1\t  noru_tone \tmodule-sine-source.c\tfloat32le 1ch 44100Hz\tIDLE\r\n"
        "no tab here\n"
        "\n"
        "7\talsa_input.usb-Webcam.monitor.extra\n"
        "8\t\t\n";
    const auto sources = noru::parse_pactl_sources(out);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].name, "noru_null.monitor");
    EXPECT_TRUE(sources[0].is_monitor);
    EXPECT_EQ(sources[1].name, "noru_tone");
    EXPECT_EQ(sources[1].description, "noru_tone");
    EXPECT_FALSE(sources[1].is_monitor);
    EXPECT_EQ(sources[2].name, "alsa_input.usb-Webcam.monitor.extra");
    EXPECT_FALSE(sources[2].is_monitor) << "only a final .monitor makes a monitor";
}

TEST(DeviceNames, BadVideoNameRule) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"Microphone (USB Camera)", true},
        {"screen-capture-recorder", true},
        {"HD Video Device", true},
        {"xvideo.monitor", false},  // no blank before "video"
        {"Video In", false},
        {"noru_tone", false},
        {"Stereo Mix (Realtek(R) Audio)", false},
    };
    for (const auto& [name, bad] : cases) EXPECT_EQ(noru::is_bad_video_name(name), bad) << name;
}

TEST(SavedDevices, RoundTripAndFileForm) {
    noru::test::RecordingHome home;
    EXPECT_TRUE(noru::load_saved_devices().mic_name.empty()) << "no file: no choice";
    std::string err;
    ASSERT_TRUE(noru::save_devices("Mikrofon (Größe)", "noru_null.monitor", &err)) << err;
    EXPECT_EQ(noru::saved_devices_path(),
              noru::platform::path_join(noru::config_dir(), "config_audio_devices.json"));
    EXPECT_EQ(noru::test::read_file(noru::saved_devices_path()),
              "{\n  \"mic_name\": \"Mikrofon (Größe)\",\n  \"spk_name\": \"noru_null.monitor\"\n}");
    const auto saved = noru::load_saved_devices();
    EXPECT_EQ(saved.mic_name, "Mikrofon (Größe)");
    EXPECT_EQ(saved.spk_name, "noru_null.monitor");
}

TEST(SavedDevices, RefusedPairsWriteNothingAndSayWhy) {
    struct Case {
        const char* mic;
        const char* spk;
        const char* reason_part;
    };
    const Case cases[] = {
        {"Mic", "", "MIC"},
        {"", "noru_null.monitor", "MIC"},
        {"Mic", "xvideo.monitor", "xvideo.monitor"},  // the save's stricter rule
        {"Mic", "Camera Loop", "Camera Loop"},
        {"Mic", "screen-capture-recorder", "screen-capture-recorder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mic) + " / " + c.spk);
        noru::test::RecordingHome home;
        std::string err;
        EXPECT_FALSE(noru::save_devices(c.mic, c.spk, &err));
        EXPECT_NE(err.find(c.reason_part), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(noru::saved_devices_path())));
    }
}

TEST(SavedDevices, WriteErrorIsReported) {
    noru::test::RecordingHome home;
    // The configuration folder's name is taken by a file: nothing can be written there.
    noru::test::write_file(noru::config_dir(), "not a folder");
    std::string err;
    EXPECT_FALSE(noru::save_devices("Mic", "noru_null.monitor", &err));
    EXPECT_FALSE(err.empty());
}

TEST(SavedDevices, UnreadableFilesReadAsNoChoice) {
    const char* contents[] = {"", "not json", "[\"a\", \"b\"]",
                              "{\"mic_name\": 5, \"spk_name\": null}", "{\"mic_name\": \"M\""};
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        noru::test::RecordingHome home;
        noru::platform::make_dirs(noru::config_dir());
        noru::test::write_file(noru::saved_devices_path(), text);
        const auto saved = noru::load_saved_devices();
        EXPECT_TRUE(saved.mic_name.empty());
        EXPECT_TRUE(saved.spk_name.empty());
    }
}

}  // namespace
