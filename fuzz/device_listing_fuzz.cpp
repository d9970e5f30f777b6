// ffmpeg's device listing and pactl's source listing (outside programs' output): any bytes give
// lists, never a crash, and the lists keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "recording/device_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto names = noru::parse_dshow_audio_names(bytes);
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) std::abort();
    const auto lists = noru::classify_audio_devices(names);
    if (lists.all_audio != names) std::abort();
    const std::set<std::string> all(names.begin(), names.end());
    for (const auto& n : lists.loops)
        if (!all.count(n)) std::abort();
    for (const auto& n : lists.mics)
        if (!all.count(n)) std::abort();
    for (const auto& s : noru::parse_pactl_sources(bytes)) {
        if (s.name.empty() || s.name.find('\t') != std::string::npos) std::abort();
        const bool monitor =
            s.name.size() >= 8 && s.name.compare(s.name.size() - 8, 8, ".monitor") == 0;
        if (s.is_monitor != monitor) std::abort();
    }
    return 0;
}
