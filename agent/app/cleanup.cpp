#include "app/cleanup.h"

#include <string>
#include <vector>

#include "core/agent_context.h"
#include "core/spared_processes.h"
#include "core/stop.h"
#include "core/ui_bus.h"
#include "media/area_viewers.h"
#include "media/media_tools.h"
#include "media/sample_student.h"
#include "media/view_stream.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "restrictions/app_filter.h"
#include "restrictions/lock_input.h"
#include "screen/mini_screen_sender.h"
#include "voice/receive_audio.h"
#include "voice/voice_commands.h"

namespace noru::app {

namespace {

// Each step of the sweeps is guarded: a failing step never keeps the next ones from running.
template <typename Fn>
void step(Fn fn) {
    try {
        fn();
    } catch (...) {
    }
}

// Steps whose subject is not part of this build: there is nothing running to undo yet.

}  // namespace

void kill_all_ffmpeg() {
    step([] { noru::kill_all_ffmpeg(); });
}

void terminate_then_kill(uint32_t pid, double wait_sec) {
    step([&] {
        platform::terminate_process(pid);
        if (!platform::wait_process_gone(pid, static_cast<int>(wait_sec * 1000))) {
            platform::kill_process(pid);
            platform::wait_process_gone(pid, 1000);
        }
    });
}

void terminate_then_kill(platform::Process& process, double wait_sec) {
    step([&] { process.terminate_then_kill(static_cast<int>(wait_sec * 1000)); });
}

void kill_all_media_ff() {
    // ".exe" or not, and on Windows with what each one started (as taskkill /T would).
    // A recording in progress keeps its captures: its owner stops them and saves the file.
    step([] {
        platform::end_processes_by_image_name({"ffmpeg", "ffplay"}, 1000, spared_from_sweeps());
    });
}

void register_cleanup_steps(const AgentContext& agent) {
    Cleanup& c = Cleanup::instance();
    // Each feature's stop(), in the order they run. Names replace a step where it stands.
    c.add("thumbnails", [] { mini_screen_sender::stop(); });
    c.add("input_lock", [] { set_input_blocked(false, 0); });
    c.add("screen_lock", [&agent] {
        if (UiBus* bus = agent.bus) emit bus->lockScreen(false);
    });
    // Before the sweep: the viewer's own watch would take the sweep's end of its receiver
    // for a failure and start the fallback player.
    c.add("screen_viewer", view_stream::stop);
    c.add("media_sweep", [] { kill_all_media_ff(); });
    c.add("area_viewer", view_stream_area::cleanup);
    c.add("audio_viewer", view_audio::hide);
    c.add("sample_audio_view", sample_student::view_audio::stop);
    c.add("sample_audio_send", sample_student::send_audio::stop);
    c.add("sample_video_send", sample_student::send_video::stop);
    c.add("sample_video_view", sample_student::view_video::hide);
    c.add("audio_output", voice::receive_audio::close_audio);
    c.add("app_filter", restrictions::app_filter_stop);
    // A session belongs to the connection that started it: none keeps a microphone open
    // with no console listening.
    c.add("voice_sessions", voice::end_sessions);
}

void shutdown_cleanup() {
    Cleanup::instance().run();
}

}  // namespace noru::app
