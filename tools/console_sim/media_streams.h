#pragma once
// The console's multicast broadcasts as test streams (ffmpeg with a test pattern or a tone) on
// the groups the agents watch, and players of the sample student's streams. Each started
// program is ended by stop() or when the object goes.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/process.h"

namespace noru::sim {

class MediaStreams {
  public:
    using Emit = std::function<void(const std::string&)>;
    explicit MediaStreams(Emit emit) : emit_(std::move(emit)) {}
    ~MediaStreams() { stop("all"); }
    MediaStreams(const MediaStreams&) = delete;
    MediaStreams& operator=(const MediaStreams&) = delete;

    // `stream screen|area|webcam|audio [PORT]`: screen 239.255.77.77:1234, area
    // 239.10.10.20:1235, webcam 239.255.77.78:1236, audio 239.10.10.10:5678 (TTL 1).
    void stream(const std::string& args);
    // `sample_play video|audio`: ffplay on the sample student's 239.0.0.1:60000 (MPEG-TS) or
    // :60001 (raw 16-bit mono PCM at 16000 Hz).
    void sample_play(const std::string& what);
    // `stream_stop KIND|all`.
    void stop(const std::string& what);

  private:
    void start(const std::string& name, std::vector<std::string> args);
    Emit emit_;
    std::map<std::string, std::unique_ptr<platform::Process>> procs_;
};

}  // namespace noru::sim
