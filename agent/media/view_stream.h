#pragma once
// The teacher's screen: ffmpeg receives the multicast and copies it into an MPEG transport
// stream for mpv on a pipe; ffplay on the multicast itself when mpv cannot serve. Started and
// hidden in order on the viewers' queue (the bus's showStream / hideStream); stop() from any
// thread.

#include <cstdint>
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

// A start waits up to seconds for its player's window. It does so in a turn: taking a later
// one (a hide or a new start posted meanwhile, the clean-up) ends that wait at once, and a
// start whose turn has passed before it runs starts nothing.
using Turn = uint64_t;
Turn take_turn();

// mode "max" (the agent's), "fs" full screen, anything else a normal window. Without a turn
// it takes one of its own.
void start_background(const std::string& mode, Turn turn);
void start_background(const std::string& mode = "max");
void show();
// Ends the viewer in its caller's turn (the queue took one when it posted the hide): a start
// posted after it is not cut short.
void hide();
// The clean-up: any thread; takes a turn first, so a start waiting for its window gives way.
void stop();
bool is_running();

// How long a start waits for the player's window (or, where no window can be looked for,
// watches the two processes); 0: the defaults, 5 s and 3 s. Tests lengthen it.
void set_window_wait_ms(long ms);

}  // namespace noru::view_stream
