#pragma once
// Which capture devices there are (ffmpeg's DirectShow listing on Windows, pactl elsewhere),
// which of them are microphones and which carry the computer's own sound, and the saved pair.

#include <string>
#include <vector>

namespace noru {

struct AudioDeviceLists {
    std::vector<std::string> mics;       // microphone candidates
    std::vector<std::string> loops;      // loopback candidates
    std::vector<std::string> all_audio;  // every audio capture device, listing order, no repeats
};

struct PulseSource {
    std::string name;
    std::string description;  // the name again: the short listing has no description
    bool is_monitor = false;  // name ends with ".monitor"
};

// The audio device names of an ffmpeg "-list_devices" text: the modern `"Name" (audio)`
// lines, else the older sections; no repeats.
std::vector<std::string> parse_dshow_audio_names(const std::string& listing);
// The older format: quoted names under the "DirectShow audio devices" header.
std::vector<std::string> parse_dshow_sections(const std::string& listing);
// Sorts names into microphones and loopbacks (with the fallback microphone).
AudioDeviceLists classify_audio_devices(const std::vector<std::string>& all_audio);

// Sources of a `pactl list short sources` output.
std::vector<PulseSource> parse_pactl_sources(const std::string& output);
// The PulseAudio sources now; none without pactl or when it fails.
std::vector<PulseSource> list_pulse_sources();

// Windows: ffmpeg's DirectShow listing (also written to "dshow_devices.txt"); elsewhere the
// PulseAudio sources. Empty lists when the tool cannot run.
AudioDeviceLists list_audio_devices(const std::string& ffmpeg_path);

// config_audio_devices.json in the configuration folder.
std::string saved_devices_path();
// "dshow_devices.txt" in the configuration folder.
std::string dshow_listing_path();

struct SavedDevices {
    std::string mic_name;  // empty: none saved
    std::string spk_name;
};
// The saved pair; empty names when the file is missing, unreadable or not an object.
SavedDevices load_saved_devices();
// Writes both names. Refused (false, `err` says why in the user's words) when a name is empty
// or the loopback looks like a video or screen device; false with the system's reason when
// the file cannot be written.
bool save_devices(const std::string& mic_name, const std::string& spk_name,
                  std::string* err = nullptr);

// Empty, or a name that looks like a camera or a screen/video capture device.
bool is_bad_video_name(const std::string& name);

}  // namespace noru
