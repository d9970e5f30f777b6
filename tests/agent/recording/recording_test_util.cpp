#include "agent/recording/recording_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/process.h"
#include "recording/device_detect.h"

namespace noru::test {

namespace fs = std::filesystem;

RecordingHome::RecordingHome() = default;

namespace {

#ifdef _WIN32
const char* const kExe = ".exe";
#else
const char* const kExe = "";
#endif

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

}  // namespace

FfmpegStandIn::FfmpegStandIn()
    : path_(dir_.file(std::string("ffmpeg") + kExe)),
      log_(dir_.file("runs.log")),
      log_env_("NORU_FFSTANDIN_LOG", dir_.file("runs.log")) {
    fs::copy_file(fs::u8path(bin_dir()) / fs::u8path(std::string("noru_ffmpeg_standin") + kExe),
                  fs::u8path(path_));
    fs::permissions(fs::u8path(path_), fs::perms::owner_all, fs::perm_options::add);
}

void FfmpegStandIn::set(const std::string& var, const std::string& value) {
    vars_.push_back(std::make_unique<ScopedEnv>(var, value));
}

std::vector<std::vector<std::string>> FfmpegStandIn::runs() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : split_lines(read_file(log_))) {
        auto fields = split(line, '\t');
        if (fields.empty() || fields[0] != "run") continue;
        fields.erase(fields.begin());
        out.push_back(fields);
    }
    return out;
}

std::vector<long> FfmpegStandIn::pids() const {
    std::vector<long> out;
    for (const std::string& line : split_lines(read_file(log_)))
        if (line.rfind("pid\t", 0) == 0) out.push_back(std::atol(line.c_str() + 4));
    return out;
}

int FfmpegStandIn::q_count() const {
    int n = 0;
    for (const std::string& line : split_lines(read_file(log_)))
        if (line == "stdin q") ++n;
    return n;
}

void require_audio() {
    ASSERT_FALSE(platform::find_in_path("ffmpeg").empty()) << "ffmpeg is not installed";
    bool tone = false, monitor = false;
    for (const auto& s : list_pulse_sources()) {
        tone = tone || s.name == kTone;
        monitor = monitor || s.name == kMonitor;
    }
    ASSERT_TRUE(tone && monitor)
        << "the PulseAudio server of tools/test_env.sh (start_test_services) is not running";
}

WavInfo read_wav(const std::string& path) {
    WavInfo w;
    std::string s;
    try {
        s = read_file(path);
    } catch (...) {
        return w;
    }
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return w;
    bool fmt = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const uint32_t len = le(s, at + 4, 4);
        if (id == "fmt " && at + 8 + 16 <= s.size()) {
            w.format = static_cast<uint16_t>(le(s, at + 8, 2));
            w.channels = static_cast<uint16_t>(le(s, at + 10, 2));
            w.rate = le(s, at + 12, 4);
            w.bits = static_cast<uint16_t>(le(s, at + 22, 2));
            fmt = true;
        } else if (id == "data") {
            // ffmpeg writing to a pipe leaves the size open; the file's rest is the data then.
            const size_t rest = s.size() - at - 8;
            w.data_bytes = len == 0 || len > rest ? static_cast<uint32_t>(rest) : len;
            w.ok = fmt;
            return w;
        }
        at += 8 + len + (len & 1);
    }
    return w;
}

}  // namespace noru::test
