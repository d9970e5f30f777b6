#pragma once
// The screen-area, webcam and audio broadcasts of the console, each played by one ffplay.

#include <cstdint>
#include <string>

namespace noru {

namespace view_stream_area {
constexpr const char* WINDOW_TITLE = "View_stream_area";
// The group and default port, with NORU_MCAST_AREA_IP / NORU_MCAST_AREA_PORT read at the
// first use (the agent's start) or by reload_environment().
std::string group();
int default_port();
void reload_environment();
std::string url(int port);
// port <= 0: the default. Throws when ffplay cannot be started.
void start_background(int port = 0);
void show();
void hide();
void cleanup();
bool is_running();
int current_port();  // 0 when none is held
}  // namespace view_stream_area

namespace view_webcam {
constexpr int DEFAULT_PORT = 1236;
std::string url(const std::string& group, int port);
std::string title(int port);
void show(int port = DEFAULT_PORT);
void hide();
bool is_running();
}  // namespace view_webcam

namespace view_audio {
constexpr int DEFAULT_PORT = 5678;
// NORU_MCAST_IP, read like the area's overrides.
std::string default_group();
std::string url(const std::string& group, int port);
// The folder of log_file(), made when the agent starts (not at the first audio start).
std::string log_dir();
void make_log_dir();
// ffplay's error output of the audio viewer goes here (appended).
std::string log_file();
// Throws when ffplay cannot be started. An empty group: the default.
void show(int port = DEFAULT_PORT, const std::string& group = "");
void hide();
bool is_held();
}  // namespace view_audio

}  // namespace noru
