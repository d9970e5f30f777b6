#include "media/media_viewer.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/py_json.h"
#include "media/media_tools.h"
#include "media/process_markers.h"
#include "platform/local_ipc.h"
#include "platform/process_table.h"
#include "platform/process_tree.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru::media_viewer {

namespace {

namespace fs = std::filesystem;

struct State {
    std::unique_ptr<platform::Process> player;
    std::string endpoint;  // empty: nothing is sent
};
State& state() {
    static State s;
    return s;
}

void send(const nlohmann::ordered_json& command) {
    const std::string& ep = state().endpoint;
    if (ep.empty()) return;
    std::string err;
    if (!platform::local_ipc_send(ep, ipc_message(command), &err))
        out("⚠️ IPC send fail: " + err);
}

void kill_marked_players() {
    const unsigned fields = platform::pf_cmdline | platform::pf_env;
    for (uint32_t pid : media::marked_media_players(platform::list_processes(fields)))
        if (pid != platform::current_pid()) platform::kill_process_tree(pid);
}

}  // namespace

std::string ipc_endpoint() {
    const std::string pid = std::to_string(platform::current_pid());
    return platform::local_ipc_endpoint("noru_mpv_" + pid);
}

std::string locate_mpv() {
    using platform::path_join;
    const std::string r = resource_dir();
    const std::string mpv = platform::program_file_name("mpv");
    const std::vector<std::string> candidates = {
        path_join(r, mpv), path_join(path_join(r, "mpv"), mpv), path_join(path_join(r, "bin"), mpv),
        path_join(path_join(path_join(r, "mpv"), "bin"), mpv)};
    std::string found = first_existing_file(candidates);
    if (!found.empty()) {
        platform::make_owner_executable(found);
        std::error_code ec;
        fs::path abs = fs::absolute(fs::u8path(found), ec);
        return ec ? found : abs.u8string();
    }
    return platform::find_in_path("mpv");
}

std::string ipc_message(const nlohmann::ordered_json& command) {
    return json_compact(nlohmann::ordered_json{{"command", command}}) + "\n";
}

void open_url(const std::string& url) {
    stop();
    State& s = state();
    s.endpoint.clear();
    out("[media_viewer] open_url: " + url);
    const std::string mpv = locate_mpv();
    if (mpv.empty()) throw std::runtime_error("❌ mpv không tồn tại hoặc không chạy được");
    const std::string ep = ipc_endpoint();
    // A player killed earlier may have left its socket file behind; mpv would not bind over it.
    platform::remove_local_ipc_endpoint(ep);
    platform::ProcessOptions o;
    o.args = {mpv,
              url,
              "--force-window=yes",
              "--autofit=80%",
              "--geometry=50%:50%",
              "--no-terminal",
              "--input-ipc-server=" + ep,
              "--keep-open=no",
              "--idle=no",
              "--msg-level=all=warn",
              std::string("--title=") + MARKER_TITLE,
              "--hwdec=auto-safe"};
    o.out = o.err = platform::Stdio::null();
    std::string err;
    s.player = start_media_tool(o, MediaMarker::media, &err);
    if (!s.player) {
        out("[media_viewer] Launch mpv FAIL: " + err);
        throw std::runtime_error("❌ mpv không tồn tại hoặc không chạy được");
    }
    s.endpoint = ep;
    out("[media_viewer] Launch mpv OK, IPC=" + ep + ", pid=" + std::to_string(s.player->pid()));
    bool ready = false;
    bool exited = false;
    for (int i = 0; i < 40 && !ready && !exited; ++i) {
        ready = platform::local_ipc_ready(ep);
        exited = !s.player->running();
        if (!ready && !exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A player that is already gone (a file it cannot open) is no open player: it is reaped
    // and the open fails, where "ready" would have told the teacher it plays.
    if (exited || !s.player->running()) {
        int code = -1;
        s.player->wait_for(1000, &code);
        out("[media_viewer] mpv exited at once, exit code " + std::to_string(code));
        s.player.reset();
        s.endpoint.clear();
        platform::remove_local_ipc_endpoint(ep);
        throw std::runtime_error("❌ mpv không tồn tại hoặc không chạy được");
    }
    out(std::string("[media_viewer] IPC ready: ") + (ready ? "True" : "False"));
}

void pause() {
    send({"set_property", "pause", true});
}
void resume() {
    send({"set_property", "pause", false});
}
void toggle() {
    send({"cycle", "pause"});
}
void seek_rel(double sec) {
    send({"seek", sec, "relative", "exact"});
}
void set_pos(double sec) {
    send({"set_property", "time-pos", sec});
}
void set_volume(double v) {
    send({"set_property", "volume", v});
}
void set_speed(double x) {
    send({"set_property", "speed", x});
}

void stop() {
    State& s = state();
    out("🛑 Yêu cầu dừng media...");
    if (s.player && s.player->running()) {
        try {
            platform::kill_process_tree(s.player->pid());
            s.player->wait_for(2000);
            out("✅ Đã kill player (own proc)");
        } catch (const std::exception& e) {
            out(std::string("❌ Lỗi kill: ") + e.what());
        }
    }
    platform::remove_local_ipc_endpoint(s.endpoint.empty() ? ipc_endpoint() : s.endpoint);
    s.player.reset();
    s.endpoint.clear();
    kill_marked_players();
}

uint32_t player_pid() {
    return state().player ? state().player->pid() : 0;
}
std::string current_endpoint() {
    return state().endpoint;
}

}  // namespace noru::media_viewer
