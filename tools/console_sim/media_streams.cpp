#include "media_streams.h"

#include <sstream>
#include <vector>

namespace noru::sim {

namespace {

struct Group {
    const char* kind;
    const char* address;
    int port;
};
constexpr Group kGroups[] = {
    {"screen", "239.255.77.77", 1234},
    {"area", "239.10.10.20", 1235},
    {"webcam", "239.255.77.78", 1236},
    {"audio", "239.10.10.10", 5678},
};

// H.264 in MPEG-TS at a constant rate, a key frame with its headers every 5 frames: a viewer
// that joins late finds them within a short probe.
std::vector<std::string> video_args(const std::string& url) {
    return {"ffmpeg",
            "-nostdin",
            "-loglevel",
            "error",
            "-re",
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=640x360:rate=25",
            "-pix_fmt",
            "yuv420p",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-tune",
            "zerolatency",
            "-g",
            "5",
            "-b:v",
            "1M",
            "-minrate",
            "1M",
            "-maxrate",
            "1M",
            "-bufsize",
            "200k",
            "-x264-params",
            "nal-hrd=cbr:repeat-headers=1",
            "-f",
            "mpegts",
            url};
}

std::vector<std::string> audio_args(const std::string& url) {
    return {"ffmpeg", "-nostdin", "-loglevel",
            "error",  "-re",      "-f",
            "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100",
            "-c:a",   "mp2",      "-f",
            "mpegts", url};
}

}  // namespace

void MediaStreams::stream(const std::string& args) {
    std::istringstream in(args);
    std::string kind;
    int port = 0;
    in >> kind >> port;
    for (const Group& g : kGroups) {
        if (kind != g.kind) continue;
        if (port <= 0 || port > 65535) port = g.port;
        const std::string url =
            "udp://" + std::string(g.address) + ":" + std::to_string(port) + "?pkt_size=1316&ttl=1";
        start(kind, kind == "audio" ? audio_args(url) : video_args(url));
        return;
    }
    emit_("ERROR stream needs screen, area, webcam or audio");
}

void MediaStreams::sample_play(const std::string& what) {
    if (what == "video") {
        start("sample_video",
              {"ffplay", "-loglevel", "error", "-fflags", "nobuffer", "-window_title",
               "console: sample video", "-i", "udp://239.0.0.1:60000?pkt_size=1316"});
    } else if (what == "audio") {
        start("sample_audio", {"ffplay", "-loglevel", "error", "-nodisp", "-f", "s16le", "-ar",
                               "16000", "-ac", "1", "-i", "udp://239.0.0.1:60001"});
    } else {
        emit_("ERROR sample_play needs video or audio");
    }
}

void MediaStreams::stop(const std::string& what) {
    for (auto it = procs_.begin(); it != procs_.end();) {
        if (what == "all" || what == it->first) {
            if (it->second->running()) it->second->terminate_then_kill(1000);
            if (emit_) emit_("STREAM_STOPPED " + it->first);
            it = procs_.erase(it);
        } else {
            ++it;
        }
    }
}

void MediaStreams::start(const std::string& name, std::vector<std::string> args) {
    stop(name);
    platform::ProcessOptions o;
    o.args = std::move(args);
    o.in = o.out = o.err = platform::Stdio::null();
    std::string err;
    auto p = platform::Process::start(o, &err);
    if (!p) {
        emit_("ERROR " + name + ": " + err);
        return;
    }
    emit_("STREAM " + name + " pid=" + std::to_string(p->pid()));
    procs_[name] = std::move(p);
}

}  // namespace noru::sim
