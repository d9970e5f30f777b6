#pragma once
// The teacher's screen: ffmpeg receives the multicast and copies it into an MPEG transport
// stream for mpv on a pipe; ffplay on the multicast itself when mpv cannot serve. GUI thread
// only (the bus's showStream / hideStream).

#include <string>

namespace noru::view_stream {

constexpr const char* STREAM_URL =
    "udp://@239.255.77.77:1234?reuse=1&fifo_size=5000000&overrun_nonfatal=1";
constexpr const char* WINDOW_TITLE = "View_stream";

struct Tools {
    std::string ffmpeg, mpv, ffplay;  // empty: not found
};
// Where the tools are on this computer (looked up once, at the first start).
Tools locate_tools();
// Replaces the located tools (the search path changed, or tests pick their own).
void use_tools(const Tools& tools);

// mode "max" (the agent's), "fs" full screen, anything else a normal window.
void start_background(const std::string& mode = "max");
void show();
void hide();
void stop();
bool is_running();

}  // namespace noru::view_stream
