#include "media/sample_student.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/stop.h"
#include "core/log.h"
#include "core/paths.h"
#include "media/media_tools.h"
#include "media/process_markers.h"
#include "media/viewer_turns.h"
#include "platform/capture_input.h"
#include "platform/desktop.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/os_names.h"
#include "voice/pa_stream.h"

namespace noru::sample_student {

namespace {

using platform::path_join;

std::string video_url(uint16_t port) {
    return std::string("udp://") + GROUP + ":" + std::to_string(port) + "?pkt_size=1316";
}

// One worker of an audio module: its thread runs on while the module forgets it, so each
// worker has a stop flag of its own.
struct Worker {
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<std::atomic<bool>> alive;
};

bool worker_alive(const Worker& w) {
    return w.alive && w.alive->load();
}

std::atomic<int> g_live_workers{0};

template <typename Body>
void start_worker(Worker& w, Body body) {
    if (worker_alive(w)) return;
    w.stop_flag = std::make_shared<std::atomic<bool>>(false);
    w.alive = std::make_shared<std::atomic<bool>>(true);
    ++g_live_workers;
    std::thread([stop = w.stop_flag, alive = w.alive, body] {
        body(*stop);
        alive->store(false);
        --g_live_workers;
    }).detach();
}

void stop_worker(Worker& w) {
    if (w.stop_flag) w.stop_flag->store(true);
    w = Worker{};
}

// The listener's buffer: two datagrams (64 ms apart), so that one arriving late still finds
// the last one playing.
constexpr int kListenerLatencyMs = 128;
// The sender reads one datagram's worth at a time.
constexpr int kSenderLatencyMs = 64;

}  // namespace

int audio_workers_alive() {
    return g_live_workers.load();
}

// ---- screen sender ----
namespace send_video {
namespace {
// The media worker starts and stops the senders, the clean-up may stop them from any thread.
std::recursive_mutex g_mu;
std::vector<std::unique_ptr<platform::Process>> g_procs;  // guarded by g_mu
}  // namespace

std::vector<std::string> ffmpeg_candidates() {
    const std::string res = resource_dir();
    const std::string exe = platform::executable_dir();
    const std::string cwd = ".";
    auto bin = [](const std::string& d) {
        return path_join(path_join(path_join(d, "ffmpeg"), "bin"), "ffmpeg.exe");
    };
    auto top = [](const std::string& d) { return path_join(path_join(d, "ffmpeg"), "ffmpeg.exe"); };
    return {bin(res), top(res), bin(exe), top(exe), bin(cwd)};
}

std::vector<std::string> sender_args(uint16_t port) {
    std::vector<std::string> a = platform::ffmpeg_screen_input(20);
    for (const char* s : {"-vcodec", "libx264", "-x264opts", "repeat-headers=1", "-preset",
                          "ultrafast", "-tune", "zerolatency", "-b:v", "2M", "-bufsize", "2M", "-g",
                          "40", "-bsf:v", "h264_mp4toannexb", "-an", "-f", "mpegts"})
        a.emplace_back(s);
    a.push_back(video_url(port));
    return a;
}

void start() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    if (is_running()) return;
    g_procs.clear();
    const std::vector<std::string> tried = ffmpeg_candidates();
    std::string ffmpeg = first_existing_file(tried);
    if (ffmpeg.empty()) ffmpeg = platform::find_in_path("ffmpeg");
    if (ffmpeg.empty()) {
        if (platform::native_message_boxes()) {
            std::string text = "Khong tim thay ffmpeg.exe.\nDa thu:";
            for (const std::string& p : tried) text += "\n" + p;
            platform::message_box("NORU - Sample Video", text, platform::MessageKind::error);
        }
        throw std::runtime_error("ffmpeg.exe not found");
    }
    // ffmpeg's own DLLs beside it must be found first.
    const std::string dir = std::filesystem::u8path(ffmpeg).parent_path().u8string();
    const std::string path = platform::env_get("PATH").value_or("");
    if (!dir.empty()) platform::env_set("PATH", dir + platform::path_list_separator() + path);
    for (uint16_t port : {VIDEO_PORT, VIDEO_PORT_COPY}) {
        platform::ProcessOptions o;
        o.args = sender_args(port);
        o.args.insert(o.args.begin(), ffmpeg);
        o.in = o.out = o.err = platform::Stdio::null();
        std::string err;
        auto p = start_media_tool(o, MediaMarker::none, &err);
        if (!p) throw std::runtime_error(err);
        g_procs.push_back(std::move(p));
    }
}

void stop() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    for (auto& p : g_procs)
        if (p->running()) p->terminate();
    // 200 ms for both to end, then they are killed.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (auto& p : g_procs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            grace - std::chrono::steady_clock::now());
        if (!p->wait_for(int(std::max<long>(0, long(left.count()))))) p->kill();
        p->wait_for(1000);
    }
    g_procs.clear();
}

bool is_running() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    for (auto& p : g_procs)
        if (p->running()) return true;
    return false;
}

std::vector<uint32_t> pids() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    std::vector<uint32_t> v;
    for (auto& p : g_procs) v.push_back(p->pid());
    return v;
}
}  // namespace send_video

// ---- microphone sender ----
namespace send_audio {
namespace {
Worker g_worker;

void run(const std::atomic<bool>& stop) {
    using voice::AudioStream;
    try {
        voice::AudioLibrary pa;
        AudioStream in(AudioStream::Direction::input, SAMPLE_RATE, FRAMES_PER_BUFFER,
                       kSenderLatencyMs);
        platform::UdpSocket sock = platform::UdpSocket::open();
        // The datagrams never leave the local network segment.
        if (!sock.valid() || !sock.set_multicast_ttl(1)) return;
        int16_t buf[FRAMES_PER_BUFFER];
        while (!stop.load()) {
            in.read(buf, FRAMES_PER_BUFFER);
            sock.send_to(GROUP, AUDIO_PORT, buf, sizeof buf);
            sock.send_to(GROUP, AUDIO_PORT_COPY, buf, sizeof buf);
        }
    } catch (const voice::AudioError&) {
        // The microphone sender reports nothing of its own.
    }
}
}  // namespace

void start() {
    start_worker(g_worker, run);
}
void stop() {
    stop_worker(g_worker);
}
bool is_running() {
    return worker_alive(g_worker);
}
}  // namespace send_audio

// ---- viewer ----
namespace view_video {

namespace {
std::mutex g_viewer_mu;
std::unique_ptr<platform::Process> g_viewer;  // the ffplay this agent started, to reap it
// A hide or the clean-up ends a start's wait for the window.
media::Turns g_turns;
}  // namespace

std::vector<std::string> viewer_args() {
    return {"-loglevel",
            "quiet",
            "-fflags",
            "nobuffer",
            "-flags",
            "low_delay",
            "-framedrop",
            "-analyzeduration",
            "0",
            "-probesize",
            "32",
            "-window_title",
            VIEWER_TITLE,
            "-x",
            "1280",
            "-y",
            "720",
            "-i",
            video_url(VIDEO_PORT)};
}

void start_background() {
    const media::Turns::Turn turn = g_turns.take();
    if (is_running()) {
        out("✅ ffplay màn hình mẫu đã chạy sẵn, chỉ hiện lại cửa sổ.");
        show();
        return;
    }
    std::string ffplay;
    if (platform::media_tools_bundled()) {
        ffplay = path_join(path_join(path_join(resource_dir(), "ffmpeg"), "bin"),
                           platform::program_file_name("ffplay"));
    } else {
        ffplay = platform::find_in_path("ffplay");
        if (ffplay.empty()) ffplay = "ffplay";
    }
    platform::ProcessOptions o;
    o.args = viewer_args();
    o.args.insert(o.args.begin(), ffplay);
    std::string err;
    // Found again by its command line; the handle is kept only to reap the child once it is
    // ended (a dropped handle left a zombie until the next child started).
    auto p = start_media_tool(o, MediaMarker::none, &err);
    if (!p) throw std::runtime_error(err);
    {
        const std::lock_guard<std::mutex> g(g_viewer_mu);
        g_viewer = std::move(p);
    }
    if (!g_turns.wait_ms(turn, 1000)) show();
    out("🟢 Đã khởi động ffplay màn hình học sinh mẫu và hiển thị cửa sổ.");
}

void show() {
    raise_windows(VIEWER_TITLE, platform::ShowMode::show,
                  "👀 Đã hiện lại cửa sổ ffplay mẫu và đặt luôn trên cùng.");
}

void hide() {
    out("⏹ Đang tắt ffplay màn hình học sinh mẫu...");
    kill();
}

void kill() {
    g_turns.take();
    const uint32_t self = platform::current_pid();
    for (uint32_t pid : media::sample_viewers(platform::list_processes(platform::pf_cmdline)))
        if (pid != self) platform::kill_process(pid);
    std::unique_ptr<platform::Process> own;
    {
        const std::lock_guard<std::mutex> g(g_viewer_mu);
        own = std::move(g_viewer);
    }
    if (own) {
        // Ended by the sweep above (or by itself); one that is somehow still there is ours.
        if (!own->wait_for(2000)) {
            own->kill();
            own->wait_for(2000);
        }
    }
}

bool is_running() {
    return !media::sample_viewers(platform::list_processes(platform::pf_cmdline)).empty();
}
}  // namespace view_video

// ---- listener ----
namespace view_audio {
namespace {
Worker g_worker;
std::mutex g_sink_mu;
Sink g_test_sink;

void run(const std::atomic<bool>& stop) {
    platform::UdpSocket sock = platform::UdpSocket::open();
    std::string err;
    if (!sock.valid() || !sock.set_reuse_address(true, &err) ||
        !sock.bind("0.0.0.0", AUDIO_PORT, &err) || !sock.join_group(GROUP, "", &err)) {
        out("[sample_audio] " + err);
        return;
    }
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(g_sink_mu);
        sink = g_test_sink;
    }
    std::unique_ptr<voice::AudioLibrary> pa;  // declared first: ended after the stream
    std::unique_ptr<voice::AudioStream> speaker;
    if (!sink) {
        try {
            pa = std::make_unique<voice::AudioLibrary>();
            speaker = std::make_unique<voice::AudioStream>(voice::AudioStream::Direction::output,
                                                           SAMPLE_RATE, FRAMES_PER_BUFFER,
                                                           kListenerLatencyMs);
        } catch (const voice::AudioError& e) {
            out(std::string("[sample_audio] ") + e.what());
            return;
        }
        voice::AudioStream* s = speaker.get();
        s->play_as_it_comes();
        sink = [s](const char* data, size_t len) {
            try {
                s->write(data, len);
            } catch (const voice::AudioError&) {
                // A device that went away: the next datagrams try again.
            }
        };
    }
    char buf[FRAMES_PER_BUFFER * 2];
    while (!stop.load()) {
        long n = sock.recv_from(buf, sizeof buf, 200);
        if (n == -2) continue;
        if (n < 0) break;
        sink(buf, static_cast<size_t>(n));
    }
}
}  // namespace

void set_sink_for_test(Sink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    g_test_sink = std::move(sink);
}
void start() {
    start_worker(g_worker, run);
}
void stop() {
    stop_worker(g_worker);
}
bool is_running() {
    return worker_alive(g_worker);
}
}  // namespace view_audio

}  // namespace noru::sample_student
