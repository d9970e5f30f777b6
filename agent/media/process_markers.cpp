#include "media/process_markers.h"

#include "core/text.h"
#include "media/media_tools.h"

namespace noru::media {

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool env_is_one(const platform::ProcessInfo& p, const char* var) {
    auto it = p.env.find(var);
    return it != p.env.end() && it->second == "1";
}

template <typename Pred>
std::vector<uint32_t> pids_where(const std::vector<platform::ProcessInfo>& table, Pred pred) {
    std::vector<uint32_t> out;
    for (const auto& p : table)
        if (pred(p)) out.push_back(p.pid);
    return out;
}

}  // namespace

std::string joined_command_line(const platform::ProcessInfo& p) {
    if (p.argv.empty()) return p.cmdline;
    std::string s;
    for (const std::string& a : p.argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

bool is_stream_viewer(const platform::ProcessInfo& p, std::optional<unsigned> session) {
    const std::string name = lower_ascii(p.name);
    if (!contains(name, "mpv") && !contains(name, "ffplay")) return false;
    if (session && p.session != *session) return false;
    return env_is_one(p, NORU_STREAM_ENV);
}

bool any_stream_viewer(const std::vector<platform::ProcessInfo>& table,
                       std::optional<unsigned> session) {
    for (const auto& p : table)
        if (is_stream_viewer(p, session)) return true;
    return false;
}

bool is_marked_media_player(const platform::ProcessInfo& p) {
    const std::string name = lower_ascii(p.name);
    if (name != "mpv" && name != "mpv.exe") return false;
    return contains(joined_command_line(p), NORU_MEDIA_ENV) || env_is_one(p, NORU_MEDIA_ENV);
}

std::vector<uint32_t> marked_media_players(const std::vector<platform::ProcessInfo>& table) {
    return pids_where(table, is_marked_media_player);
}

bool is_sample_viewer(const platform::ProcessInfo& p) {
    return contains(lower_ascii(p.name), "ffplay") &&
           contains(lower_ascii(joined_command_line(p)), "udp://239.0.0.1:60000");
}

std::vector<uint32_t> sample_viewers(const std::vector<platform::ProcessInfo>& table) {
    return pids_where(table, is_sample_viewer);
}

}  // namespace noru::media
