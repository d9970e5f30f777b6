#pragma once
// The sample student: this computer's screen (ffmpeg) and microphone (PortAudio) multicast to
// the class, and the viewer and listener that the other computers run.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace noru::sample_student {

constexpr const char* GROUP = "239.0.0.1";
constexpr uint16_t VIDEO_PORT = 60000, VIDEO_PORT_COPY = 60010;
constexpr uint16_t AUDIO_PORT = 60001, AUDIO_PORT_COPY = 60011;
constexpr int SAMPLE_RATE = 16000;
constexpr int FRAMES_PER_BUFFER = 1024;  // one datagram: 2048 bytes, 64 ms
constexpr const char* VIEWER_TITLE = "📺 Màn hình học sinh mẫu";

namespace send_video {
// Where ffmpeg is looked for, in order; the search path comes after them.
std::vector<std::string> ffmpeg_candidates();
// The whole argument list (after the program) of the sender to `port`.
std::vector<std::string> sender_args(uint16_t port);
// Throws "ffmpeg.exe not found" (after the message box on Windows).
void start();
void stop();
bool is_running();
std::vector<uint32_t> pids();
}  // namespace send_video

namespace send_audio {
void start();
void stop();
bool is_running();
}  // namespace send_audio

namespace view_video {
std::vector<std::string> viewer_args();
// Throws when ffplay cannot be started.
void start_background();
void show();
void hide();
void kill();
bool is_running();
}  // namespace view_video

namespace view_audio {
// Where the received sound goes: the PortAudio output unless a test puts its own; called on
// the listener's thread with the bytes of each datagram as they came.
using Sink = std::function<void(const char* data, size_t len)>;
void set_sink_for_test(Sink sink);
void start();
void stop();
bool is_running();
}  // namespace view_audio

// Audio workers whose threads still run, the stopped ones that are still ending included.
int audio_workers_alive();

}  // namespace noru::sample_student
