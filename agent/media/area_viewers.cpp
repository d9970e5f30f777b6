#include "media/area_viewers.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/stop.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/media_tools.h"
#include "media/viewer_turns.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "platform/os_names.h"

namespace noru {

namespace {

using platform::Process;
using platform::ProcessOptions;
using platform::Stdio;

// Area and audio: the bundled copy on Windows (no search-path fallback); elsewhere the
// search path, or the bare name for the system to try.
std::string bundled_or_path_ffplay() {
    if (platform::media_tools_bundled())
        return platform::path_join(
            platform::path_join(platform::path_join(resource_dir(), "ffmpeg"), "bin"),
            platform::program_file_name("ffplay"));
    std::string p = platform::find_in_path("ffplay");
    return p.empty() ? "ffplay" : p;
}

std::string env_or(const char* var, const std::string& fallback) {
    std::string v = trim(platform::env_get(var).value_or(""));
    return v.empty() ? fallback : v;
}

struct Overrides {
    std::string area_group;
    int area_port = DEFAULT_VIEW_AREA_PORT;
    std::string audio_group;
};
std::optional<Overrides>& overrides_slot() {
    static std::optional<Overrides> o;
    return o;
}
const Overrides& overrides() {
    auto& o = overrides_slot();
    if (!o) {
        Overrides v;
        v.area_group = env_or("NORU_MCAST_AREA_IP", "239.10.10.20");
        const std::string port = env_or("NORU_MCAST_AREA_PORT", "");
        try {
            size_t used = 0;
            int p = port.empty() ? 0 : std::stoi(port, &used);
            if (p > 0 && p < 65536 && used == port.size()) v.area_port = p;
        } catch (const std::exception&) {
        }
        v.audio_group = env_or("NORU_MCAST_IP", "239.10.10.10");
        o = v;
    }
    return *o;
}

std::unique_ptr<Process> start_or_throw(ProcessOptions o) {
    std::string err;
    auto p = start_media_tool(std::move(o), MediaMarker::none, &err);
    if (!p) throw std::runtime_error(err);
    return p;
}

}  // namespace

// ---- screen area ----
namespace view_stream_area {
namespace {
// The media worker starts and stops the viewer, the clean-up may stop it from any thread.
std::recursive_mutex g_mu;
std::unique_ptr<Process> g_proc;  // guarded by g_mu
int g_port = 0;                   // guarded by g_mu
// The clean-up's stop ends a start's wait for the window instead of waiting behind it.
media::Turns g_turns;
}  // namespace

std::string group() {
    return overrides().area_group;
}
int default_port() {
    return overrides().area_port;
}
void reload_environment() {
    overrides_slot().reset();
}
std::string url(int port) {
    return "udp://@" + group() + ":" + std::to_string(port) +
           "?reuse=1&overrun_nonfatal=1&fifo_size=5000000";
}

void start_background(int port) {
    if (port <= 0) port = default_port();
    const media::Turns::Turn turn = g_turns.take();
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    if (g_proc && !g_proc->running()) {
        g_proc.reset();
        g_port = 0;
    }
    if (g_proc) return;
    ProcessOptions o;
    o.args = {bundled_or_path_ffplay(),
              "-v",
              "error",
              "-vf",
              "format=yuv420p",
              "-loglevel",
              "warning",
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
              WINDOW_TITLE,
              "-vcodec",
              "h264",
              "-i",
              url(port)};
    g_proc = start_or_throw(std::move(o));
    g_port = port;
    if (!g_turns.wait_ms(turn, 500)) {
        for (platform::NativeWindow w : platform::find_windows_by_title(WINDOW_TITLE)) {
            platform::show_window(w, platform::ShowMode::maximize);
            platform::set_topmost(w, false);
        }
    }
    out("🟢 ffplay area (multicast) đang nghe " + group() + ":" + std::to_string(port) + "...");
}

void show() {
    raise_windows(WINDOW_TITLE, platform::ShowMode::show,
                  "👀 Hiện cửa sổ ffplay (area) và đặt top-most.");
}

void hide() {
    out("⏹ Tắt ffplay (area).");
    cleanup();
}

void cleanup() {
    g_turns.take();
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    terminate_and_forget(g_proc, 1000);
    g_port = 0;
}

bool is_running() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    return g_proc && g_proc->running();
}
int current_port() {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    return g_proc ? g_port : 0;
}
}  // namespace view_stream_area

// ---- webcam ----
namespace view_webcam {
namespace {
std::mutex g_mu;
std::unique_ptr<Process> g_proc;

std::string webcam_ffplay() {
    if (platform::media_tools_bundled()) {
        std::string bundled = first_existing_file({platform::path_join(
            platform::path_join(platform::path_join(resource_dir(), "ffmpeg"), "bin"),
            platform::program_file_name("ffplay"))});
        if (!bundled.empty()) return bundled;
    }
    std::string env =
        first_existing_file({trim(platform::env_get("NORU_FFPLAY_PATH").value_or(""))});
    return env.empty() ? "ffplay" : env;
}
}  // namespace

std::string url(const std::string& group, int port) {
    return "udp://" + group + ":" + std::to_string(port);
}
std::string title(int port) {
    return "Webcam (PORT=" + std::to_string(port) + ")";
}

void show(int port) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_proc && g_proc->running()) return;
    g_proc.reset();
    const std::string grp = env_or("NORU_WEBCAM_GRP", "239.255.77.78");
    ProcessOptions o;
    o.args = {webcam_ffplay(), "-fflags",    "nobuffer",         "-flags",    "low_delay",
              "-probesize",    "32",         "-analyzeduration", "0",         "-sync",
              "ext",           "-framedrop", "-window_title",    title(port), url(grp, port),
              "-vcodec",       "h264"};
    o.out = o.err = Stdio::null();
    std::string err;
    g_proc = start_media_tool(std::move(o), MediaMarker::none, &err);
    if (!g_proc) out("❌ view_webcam.show() lỗi: " + err);
}

void hide() {
    std::lock_guard<std::mutex> lock(g_mu);
    terminate_and_forget(g_proc, 2500);
}

bool is_running() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_proc && g_proc->running();
}
}  // namespace view_webcam

// ---- audio ----
namespace view_audio {
namespace {
std::mutex g_mu;                  // as for the area viewer
std::unique_ptr<Process> g_proc;  // guarded by g_mu
media::Turns g_turns;             // as for the area viewer
}  // namespace

std::string default_group() {
    return overrides().audio_group;
}
std::string url(const std::string& group, int port) {
    return "udp://@" + group + ":" + std::to_string(port) +
           "?reuse=1&overrun_nonfatal=1&fifo_size=5000000";
}
std::string log_dir() {
    return platform::player_logs_in_temp()
               ? players_log_dir()
               : platform::path_join(platform::home_dir(), ".noru_logs");
}
void make_log_dir() {
    platform::make_dirs(log_dir());
}
std::string log_file() {
    // Made at start-up; made again should it have been removed since.
    make_log_dir();
    return platform::path_join(log_dir(), "ffplay_audio.log");
}

void show(int port, const std::string& group_in) {
    const media::Turns::Turn turn = g_turns.take();
    std::lock_guard<std::mutex> lk(g_mu);
    // An ffplay that ended by itself still counts until hide(): the console stops it first.
    if (g_proc) {
        out("🔊 Đã có tiến trình phát âm thanh trong phiên này, không tạo mới.");
        return;
    }
    const std::string grp = group_in.empty() ? default_group() : group_in;
    out("🟢 Bắt đầu phát âm thanh MULTICAST " + grp + ":" + std::to_string(port) + "...");
    ProcessOptions o;
    o.args = {bundled_or_path_ffplay(),
              "-nodisp",
              "-vn",
              "-autoexit",
              "-fflags",
              "nobuffer",
              "-flags",
              "low_delay",
              "-analyzeduration",
              "0",
              "-probesize",
              "32",
              "-i",
              url(grp, port)};
    o.out = Stdio::null();
    o.err = Stdio::append_file(log_file());
    g_proc = start_or_throw(std::move(o));
    g_turns.wait_ms(turn, 300);
}

void hide() {
    g_turns.take();
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_proc) return;
    out("🔴 Dừng phát âm thanh...");
    if (platform::terminate_reaches_windowless_children())
        g_proc->terminate();
    else
        g_proc->kill();
    if (!g_proc->wait_for(2000)) {
        out("⚠️ Lỗi khi tắt ffplay audio: timeout");
        g_proc->kill();
        g_proc->wait_for(1000);
    }
    g_proc.reset();
}

bool is_held() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_proc != nullptr;
}
}  // namespace view_audio

}  // namespace noru
