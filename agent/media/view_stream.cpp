#include "media/view_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/stop.h"
#include "core/log.h"
#include "core/paths.h"
#include "media/media_tools.h"
#include "media/process_markers.h"
#include "media/viewer_turns.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "platform/os_names.h"

namespace noru::view_stream {

namespace {

using platform::Process;
using platform::ProcessOptions;
using platform::Stdio;

// The viewers' queue starts and stops the viewer, the clean-up may stop it from any thread.
std::recursive_mutex& state_mutex() {
    static std::recursive_mutex m;
    return m;
}

// Watches a receiver and player that counted as up, until stop() or one of them ends. Ends
// itself within 200 ms of the request; never waits on state_mutex(), so the owner may join it
// while holding that lock.
struct Watch {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
    void end() {
        {
            std::lock_guard<std::mutex> lk(m);
            stop = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }
    ~Watch() { end(); }
};

struct State {  // under state_mutex()
    std::optional<Tools> tools;
    std::unique_ptr<Process> receiver, player, fallback;
    // Last: ended before the processes it looks at go.
    std::unique_ptr<Watch> watch;
};
State& state() {
    static State s;
    return s;
}

media::Turns& turns() {
    static media::Turns t;
    return t;
}
std::atomic<long> g_window_wait_ms{0};

const Tools& tools() {
    State& s = state();
    if (!s.tools) s.tools = locate_tools();
    return *s.tools;
}

std::string mpv_log_file() {
    const std::string dir = players_log_dir();
    platform::make_dirs(dir);
    return platform::path_join(dir, "stream_screen_mvp.log");
}

void bring_to_front() {
    raise_windows(WINDOW_TITLE, platform::ShowMode::show_maximized,
                  "👀 Đã hiện + đặt viewer luôn trên cùng.");
}

void player_window_step(uint32_t pid, const std::string& mode) {
    const bool big = mode == "max" || mode == "fs";
    raise_windows(WINDOW_TITLE,
                  big ? platform::ShowMode::show_maximized : platform::ShowMode::normal,
                  "👀 Đã đưa cửa sổ MPV xem stream lên trên cùng.", pid);
}

// How long, where no window can be looked for, the receiver and the player must both keep
// running before the viewer counts as up: mpv 0.35 under Xvfb closed its input while it
// opened its video output, and the receiver died of the broken pipe 1.3 s after the start.
constexpr long kSettleMs = 3000;
constexpr long kWindowMs = 5000;

enum class Waited { shown, failed, superseded };

// Windows: the player's own titled window within 5 s. Elsewhere the window manager places
// it and there is nothing to look for: both processes are watched for a while instead, and
// one that ends fails the wait. A later turn ends it at once.
Waited wait_for_window(uint32_t pid, Process& receiver, Process& player, Turn turn) {
    const long set = g_window_wait_ms.load();
    if (!platform::window_steps_supported()) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(set ? set : kSettleMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!receiver.running() || !player.running()) return Waited::failed;
            if (turns().wait_ms(turn, 100)) return Waited::superseded;
        }
        return receiver.running() && player.running() ? Waited::shown : Waited::failed;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(set ? set : kWindowMs);
    for (;;) {
        for (const auto& w : platform::top_level_windows())
            if (w.pid == pid && !w.title.empty() && w.title.find(WINDOW_TITLE) != std::string::npos)
                return Waited::shown;
        if (std::chrono::steady_clock::now() >= deadline) return Waited::failed;
        if (turns().wait_ms(turn, 200)) return Waited::superseded;
    }
}

std::vector<std::string> receiver_args(const std::string& ffmpeg) {
    return {ffmpeg,       "-loglevel", "warning",  "-fflags",   "nobuffer+flush_packets",
            "-probesize", "128k",      "-flags",   "low_delay", "-analyzeduration",
            "0",          "-i",        STREAM_URL, "-c",        "copy",
            "-f",         "mpegts",    "pipe:1"};
}

std::vector<std::string> player_args(const std::string& mpv, const std::string& mode) {
    std::vector<std::string> a{mpv,
                               "-",
                               "--force-window=yes",
                               "--autofit=100%",
                               "--no-terminal",
                               "--keep-open=no",
                               "--idle=no",
                               "--msg-level=all=warn",
                               "--profile=low-latency",
                               "--cache=no",
                               "--demuxer-max-bytes=5M",
                               "--demuxer-max-back-bytes=2M",
                               "--untimed",
                               std::string("--title=") + WINDOW_TITLE,
                               "--log-file=" + mpv_log_file()};
    if (mode == "fs") a.push_back("--fullscreen");
    return a;
}

std::vector<std::string> fallback_args(const std::string& ffplay, const std::string& mode) {
    std::vector<std::string> a{
        ffplay,    STREAM_URL,       "-loglevel",     "warning",   "-fflags",          "nobuffer",
        "-flags",  "low_delay",      "-probesize",    "32k",       "-analyzeduration", "0",
        "-fflags", "discardcorrupt", "-window_title", WINDOW_TITLE};
    if (mode == "fs") a.push_back("-fs");
    return a;
}

void start_fallback(const std::string& mode, Turn turn) {
    State& s = state();
    if (tools().ffplay.empty()) {
        out("❌ Không tìm thấy ffplay. Linux cài: sudo apt install ffmpeg");
        return;
    }
    out("🔄 MPV lỗi → chuyển sang FFPLAY (mở trực tiếp URL).");
    ProcessOptions o;
    o.args = fallback_args(tools().ffplay, mode);
    o.in = o.out = o.err = Stdio::null();
    // The fallback runs as a plain console program (no CREATE_NO_WINDOW).
    o.show_console = true;
    std::string err;
    s.fallback = start_media_tool(o, MediaMarker::stream, &err);
    // Reaches the bus's handler, which reports it.
    if (!s.fallback) throw std::runtime_error(err);
    out("✅ FFPLAY đang chạy fallback, pid=" + std::to_string(s.fallback->pid()));
    // Its window comes within a second; a hide or a new start meanwhile needs it no more.
    if (turns().wait_ms(turn, 1000)) return;
    if (platform::window_steps_supported()) bring_to_front();
}

void end_watch() {
    State& s = state();
    if (s.watch) s.watch->end();
    s.watch.reset();
}

// Under state_mutex(). On a loaded PC mpv closed its input (and the receiver died) well after
// the settle time; nothing else would notice before the teacher's next start, and the student
// would look at a frozen window: the fallback takes over as soon as either ends.
void watch_pair(const std::string& mode) {
    end_watch();
    auto w = std::make_unique<Watch>();
    Watch* raw = w.get();
    w->thread = std::thread([raw, mode] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(raw->m);
                if (raw->cv.wait_for(lk, std::chrono::milliseconds(200),
                                     [raw] { return raw->stop; }))
                    return;
            }
            std::unique_lock<std::recursive_mutex> lk(state_mutex(), std::try_to_lock);
            if (!lk.owns_lock()) continue;  // a start or stop is at work: it ends this watch
            State& s = state();
            if (!s.receiver || !s.player) return;
            const bool player_up = s.player->running();
            if (player_up && s.receiver->running()) continue;
            out(player_up ? "⚠️ ffmpeg nhận stream đã dừng → fallback FFPLAY"
                          : "⚠️ MPV thoát sớm → fallback FFPLAY");
            kill_tree_and_forget(s.receiver);
            kill_tree_and_forget(s.player);
            try {
                start_fallback(mode, turns().latest());
            } catch (const std::exception& e) {
                out(std::string("[ui] show stream err: ") + e.what());
            }
            return;
        }
    });
    state().watch = std::move(w);
}

}  // namespace

Tools locate_tools() {
    Tools t;
    t.ffmpeg = find_ffmpeg();
    t.ffplay = find_ffplay();
    const std::string res = resource_dir();
    using platform::path_join;
    const std::string mpv = platform::program_file_name("mpv");
    t.mpv = first_existing_file({path_join(res, mpv), path_join(path_join(res, "mpv"), mpv)});
    if (t.mpv.empty()) t.mpv = platform::find_in_path("mpv");
    return t;
}

void use_tools(const Tools& t) {
    std::lock_guard<std::recursive_mutex> lk(state_mutex());
    state().tools = t;
}

bool is_running() {
    std::lock_guard<std::recursive_mutex> lk(state_mutex());
    // A receiver or player of ours that ended since the start leaves no viewer (at most a
    // frozen window): both are ended, and the start that asks begins afresh.
    State& s = state();
    if (s.receiver && s.player && (!s.receiver->running() || !s.player->running())) {
        out("⚠️ Viewer màn hình đã dừng (ffmpeg/mpv đã thoát), mở lại.");
        kill_tree_and_forget(s.player);
        kill_tree_and_forget(s.receiver);
    }
    if (platform::window_steps_supported() &&
        !platform::find_windows_by_title(WINDOW_TITLE).empty())
        return true;
    const bool sessions = platform::process_sessions_distinct();
    const unsigned fields =
        sessions ? unsigned(platform::pf_env | platform::pf_session) : unsigned(platform::pf_env);
    std::optional<unsigned> session;
    if (sessions) session = noru::session_id();
    return media::any_stream_viewer(platform::list_processes(fields), session);
}

Turn take_turn() {
    return turns().take();
}

void set_window_wait_ms(long ms) {
    g_window_wait_ms = ms < 0 ? 0 : ms;
}

void start_background(const std::string& mode) {
    start_background(mode, take_turn());
}

void start_background(const std::string& mode, Turn turn) {
    std::lock_guard<std::recursive_mutex> lk(state_mutex());
    // A hide or a newer start came before this start ran: it is no longer wanted.
    if (turns().superseded(turn)) return;
    State& s = state();
    if (is_running()) {  // its watch, if any, goes on
        out("✅ Viewer màn hình đã chạy, bring-to-front.");
        bring_to_front();
        return;
    }
    end_watch();
    const Tools& t = tools();
    if (t.ffmpeg.empty()) {
        out("❌ Không tìm thấy ffmpeg trên máy học viên: " + t.ffmpeg);
        return;
    }
    out("▶️ Chạy ffmpeg nhận stream...");
    ProcessOptions r;
    r.args = receiver_args(t.ffmpeg);
    r.in = Stdio::null();
    r.out = Stdio::pipe();
    r.err = Stdio::null();
    std::string err;
    s.receiver = start_media_tool(r, MediaMarker::stream, &err);
    if (!s.receiver) {
        out("❌ Lỗi chạy ffmpeg viewer màn hình: " + err);
        return;
    }
    if (!t.mpv.empty()) {
        out("▶️ Chạy mpv...");
        ProcessOptions m;
        m.args = player_args(t.mpv, mode);
        m.in = Stdio::from_stdout(*s.receiver);
        m.out = m.err = Stdio::null();
        s.player = start_media_tool(m, MediaMarker::stream, &err);
        if (!s.player) out("❌ Lỗi chạy mpv viewer màn hình: " + err);
    }
    if (s.player && s.player->running()) {
        const uint32_t pid = s.player->pid();
        out("⏳ MPV pid=" + std::to_string(pid) + ", đợi cửa sổ...");
        // A player that died during the wait has no window either.
        const Waited waited = wait_for_window(pid, *s.receiver, *s.player, turn);
        if (waited == Waited::superseded) {
            // What superseded it ends the viewer or starts it afresh: no fallback.
            kill_tree_and_forget(s.receiver);
            kill_tree_and_forget(s.player);
            return;
        }
        if (waited == Waited::shown && s.player->running() && s.receiver->running()) {
            out("✅ MPV chạy OK và có window (pid=" + std::to_string(pid) + ")");
            player_window_step(pid, mode);
            watch_pair(mode);
            return;
        }
        if (!s.player->running())
            out("⚠️ MPV thoát sớm → fallback FFPLAY");
        else if (!s.receiver->running())
            out("⚠️ ffmpeg nhận stream đã dừng → fallback FFPLAY");
        else
            out("⚠️ MPV không tạo được cửa sổ → fallback FFPLAY");
    } else if (!t.mpv.empty()) {
        out("⚠️ MPV thoát sớm → fallback FFPLAY");
    }
    // Without its input the player ends by itself (no keep-open, no idle).
    kill_tree_and_forget(s.receiver);
    kill_tree_and_forget(s.player);
    start_fallback(mode, turn);
}

void show() {
    if (platform::window_steps_supported()) bring_to_front();
}

void stop() {
    take_turn();
    hide();
}

void hide() {
    std::lock_guard<std::recursive_mutex> lk(state_mutex());
    State& s = state();
    end_watch();
    kill_tree_and_forget(s.player);
    kill_tree_and_forget(s.receiver);
    kill_tree_and_forget(s.fallback);
}

}  // namespace noru::view_stream
