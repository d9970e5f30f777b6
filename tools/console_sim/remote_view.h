#pragma once
// The console's end of an agent's remote view: the image stream ("WxH" LF, then frames of an
// 8-digit decimal length and that many JPEG bytes) read from the agent's image port.

#include <string>

#include "platform/net.h"

namespace noru::sim {

class RemoteImageStream {
  public:
    // Connects and reads the header; false with *err when either fails (10 s limits).
    bool open(const std::string& ip, int port, std::string* err);
    // The next frame's JPEG bytes; false with *err at the end of the stream or on a bad length.
    bool next(std::string* jpeg, std::string* err);
    int width() const { return width_; }
    int height() const { return height_; }
    // From any thread: a reader blocked in next() wakes and fails.
    void shutdown() { sock_.shutdown(); }

  private:
    noru::platform::TcpSocket sock_;
    int width_ = 0, height_ = 0;
};

// One frame of the stream, for the view directive.
bool fetch_remote_frame(const std::string& ip, int port, std::string* jpeg, std::string* err);

// "1366x768" into its numbers; false on anything else.
bool parse_screen_header(const std::string& line, int* width, int* height);
// Exactly 8 decimal digits; false on anything else.
bool parse_frame_length(const char digits[8], long* length);

}  // namespace noru::sim
