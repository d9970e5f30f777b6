#pragma once
// The synchronized media player: mpv in its own window, steered through its JSON IPC server
// (one command per connection). Control thread only.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace noru::media_viewer {

constexpr const char* MARKER_TITLE = "NORU_MEDIA";

// \\.\pipe\noru_mpv_<pid> on Windows; <temp>/noru_mpv_<pid>.sock elsewhere.
std::string ipc_endpoint();
// The bundled candidates of the resource folder, then "mpv" on the search path; empty: none.
std::string locate_mpv();
// The IPC line of an mpv command array: {"command": [...]} and one LF.
std::string ipc_message(const nlohmann::ordered_json& command);

// Throws "❌ mpv không tồn tại hoặc không chạy được" when mpv cannot be found or started.
void open_url(const std::string& url);
void pause();
void resume();
void toggle();
void seek_rel(double sec);
void set_pos(double sec);
void set_volume(double v);
void set_speed(double x);
void stop();

// The player this module started (0 when none) and the endpoint in use (empty when none).
uint32_t player_pid();
std::string current_endpoint();

}  // namespace noru::media_viewer
