#pragma once
// How the agent finds its own players again in the process table: by the environment
// markers, the window title on the command line, or the sample viewer's input address.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace noru::media {

// The arguments joined by blanks (the table's command line when the arguments are unknown).
std::string joined_command_line(const platform::ProcessInfo& p);

// A screen viewer of this desktop session: an image name holding "mpv" or "ffplay", the
// session `session` (not tested when none is given) and NORU_STREAM=1 in its environment.
bool is_stream_viewer(const platform::ProcessInfo& p, std::optional<unsigned> session);
bool any_stream_viewer(const std::vector<platform::ProcessInfo>& table,
                       std::optional<unsigned> session);

// A media player of the agent: image name "mpv" or "mpv.exe", and "NORU_MEDIA" on its command
// line or NORU_MEDIA=1 in its environment.
bool is_marked_media_player(const platform::ProcessInfo& p);
std::vector<uint32_t> marked_media_players(const std::vector<platform::ProcessInfo>& table);

// The sample student's viewer: an image name holding "ffplay" and a command line that, in
// lower case, holds the sample screen's address.
bool is_sample_viewer(const platform::ProcessInfo& p);
std::vector<uint32_t> sample_viewers(const std::vector<platform::ProcessInfo>& table);

}  // namespace noru::media
