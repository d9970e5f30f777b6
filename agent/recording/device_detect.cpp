#include "recording/device_detect.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/py_json.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return contains(text, w); });
}

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `word` standing on its own: no letter, digit or "_" right before or after it.
bool contains_word(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool left = at == 0 || !word_char(text[at - 1]);
        const size_t end = at + word.size();
        const bool right = end >= text.size() || !word_char(text[end]);
        if (left && right) return true;
    }
    return false;
}

void add_unique(std::vector<std::string>& list, std::set<std::string>& seen,
                const std::string& name) {
    if (seen.insert(name).second) list.push_back(name);
}

// Every double-quoted text of one line, in order.
std::vector<std::string> quoted_texts(const std::string& line) {
    std::vector<std::string> out;
    size_t open = line.find('"');
    while (open != std::string::npos) {
        const size_t close = line.find('"', open + 1);
        if (close == std::string::npos) break;
        out.push_back(line.substr(open + 1, close - open - 1));
        open = line.find('"', close + 1);
    }
    return out;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_whole(const std::string& path, const std::string& data, std::string* err) {
    std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    f.close();
    if (!f) {
        if (err) *err = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> parse_dshow_audio_names(const std::string& listing) {
    std::vector<std::string> audio;
    std::set<std::string> seen;
    size_t open = listing.find('"');
    while (open != std::string::npos) {
        const size_t close = listing.find('"', open + 1);
        if (close == std::string::npos) break;
        size_t i = close + 1;
        while (i < listing.size() && listing[i] == ' ') ++i;
        std::string kind;
        if (i < listing.size() && listing[i] == '(') {
            const size_t end = listing.find(')', i + 1);
            if (end != std::string::npos && end - i - 1 == 5)
                kind = lower_ascii(listing.substr(i + 1, 5));
        }
        if (kind == "audio" || kind == "video") {
            std::string name = listing.substr(open + 1, close - open - 1);
            name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
            if (kind == "audio") add_unique(audio, seen, name);
            open = listing.find('"', listing.find(')', i) + 1);
        } else {
            // The closing quote may open the next name, as a search from each quote finds.
            open = close;
        }
    }
    if (!audio.empty()) return audio;
    return parse_dshow_sections(listing);
}

std::vector<std::string> parse_dshow_sections(const std::string& listing) {
    enum class Section { none, audio, video } section = Section::none;
    std::vector<std::string> audio;
    std::set<std::string> seen;
    for (const std::string& line : split_lines(listing)) {
        const std::string low = lower_ascii(line);
        if (contains(low, "directshow audio devices")) {
            section = Section::audio;
        } else if (contains(low, "directshow video devices")) {
            section = Section::video;
        } else if (section == Section::audio) {
            for (const std::string& q : quoted_texts(line)) add_unique(audio, seen, q);
        }
    }
    if (!audio.empty() || !contains(lower_ascii(listing), "audio")) return audio;
    for (const std::string& line : split_lines(listing))
        for (const std::string& q : quoted_texts(line)) add_unique(audio, seen, q);
    return audio;
}

AudioDeviceLists classify_audio_devices(const std::vector<std::string>& all_audio) {
    AudioDeviceLists lists;
    std::set<std::string> seen;
    for (const std::string& n : all_audio) add_unique(lists.all_audio, seen, n);
    for (const std::string& n : lists.all_audio) {
        const std::string low = lower_ascii(n);
        if (contains_any(low, {"virtual-audio-capturer", "stereo mix", "what u hear", "loopback"}))
            lists.loops.push_back(n);
        else if (contains(low, "microphone") || contains_word(low, "mic"))
            lists.mics.push_back(n);
    }
    if (lists.mics.empty()) {
        for (const std::string& n : lists.all_audio) {
            if (!contains_any(lower_ascii(n), {"virtual", "stereo mix", "vb-audio", "cable output",
                                               "what u hear", "loopback", "playback", "output"})) {
                lists.mics.push_back(n);
                break;
            }
        }
    }
    return lists;
}

std::vector<PulseSource> parse_pactl_sources(const std::string& output) {
    std::vector<PulseSource> sources;
    for (const std::string& line : split_lines(output)) {
        const auto fields = split(line, '\t');
        if (fields.size() < 2) continue;
        const std::string name = trim(utf8_sanitize(fields[1]));
        if (name.empty()) continue;
        const std::string suffix = ".monitor";
        const bool monitor = name.size() >= suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        sources.push_back({name, name, monitor});
    }
    return sources;
}

std::vector<PulseSource> list_pulse_sources() {
    const std::string pactl = pf::find_in_path("pactl");
    if (pactl.empty()) return {};
    std::string out;
    int code = -1;
    if (!pf::run_capture({pactl, "list", "short", "sources"}, &out, &code, 10000) || code != 0)
        return {};
    return parse_pactl_sources(out);
}

std::string saved_devices_path() {
    return pf::path_join(config_dir(), "config_audio_devices.json");
}

std::string dshow_listing_path() {
    return pf::path_join(config_dir(), "dshow_devices.txt");
}

AudioDeviceLists list_audio_devices(const std::string& ffmpeg_path) {
    if (pf::ffmpeg_audio_input_format() != "dshow") {
        AudioDeviceLists lists;
        for (const PulseSource& s : list_pulse_sources()) {
            lists.all_audio.push_back(s.name);
            (s.is_monitor ? lists.loops : lists.mics).push_back(s.name);
        }
        return lists;
    }
    pf::make_dirs(config_dir());
    const std::string log = dshow_listing_path();
    pf::ProcessOptions opts;
    opts.args = {ffmpeg_path, "-hide_banner", "-list_devices", "true", "-f",
                 "dshow",     "-i",           "dummy"};
    opts.err = pf::Stdio::file(log);
    std::string out;
    int code = 0;
    // ffmpeg ends the listing with an error status ("dummy" is no device): only running counts.
    if (!pf::run_capture_with(opts, &out, &code, 30000)) return {};
    const std::string text = utf8_sanitize(read_whole(log)) + "\n" + utf8_sanitize(out);
    write_whole(log, text, nullptr);
    return classify_audio_devices(parse_dshow_audio_names(text));
}

SavedDevices load_saved_devices() {
    SavedDevices saved;
    const auto j = nlohmann::json::parse(read_whole(saved_devices_path()), nullptr, false);
    if (!j.is_object()) return saved;
    if (auto it = j.find("mic_name"); it != j.end() && it->is_string())
        saved.mic_name = it->get<std::string>();
    if (auto it = j.find("spk_name"); it != j.end() && it->is_string())
        saved.spk_name = it->get<std::string>();
    return saved;
}

bool save_devices(const std::string& mic_name, const std::string& spk_name, std::string* err) {
    if (mic_name.empty() || spk_name.empty()) {
        if (err) *err = "Vui lòng chọn đủ MIC và Loopback.";
        return false;
    }
    if (contains_any(lower_ascii(spk_name), {"screen-capture-recorder", "video", "camera"})) {
        if (err)
            *err = "Loopback '" + spk_name +
                   "' có vẻ không đúng. Trên Ubuntu hãy chọn nguồn có đuôi '.monitor' (âm thanh "
                   "máy).";
        return false;
    }
    if (!pf::make_dirs(config_dir())) {
        if (err) *err = "cannot create " + config_dir();
        return false;
    }
    ordered_json j = ordered_json::object();
    j["mic_name"] = mic_name;
    j["spk_name"] = spk_name;
    const std::string path = saved_devices_path();
    const std::string tmp = path + ".tmp";
    // A reader never sees half a file: the whole text goes in through one replace.
    if (!write_whole(tmp, json_indented(j), err)) return false;
    if (!pf::atomic_replace(tmp, path, err)) {
        std::error_code ec;
        fs::remove(fs::u8path(tmp), ec);
        return false;
    }
    return true;
}

bool is_bad_video_name(const std::string& name) {
    if (name.empty()) return true;
    return contains_any(lower_ascii(name), {"screen-capture-recorder", " video", "camera"});
}

}  // namespace noru
