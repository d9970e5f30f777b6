#include "app/cleanup.h"

#include <string>
#include <vector>

#include "core/spared_processes.h"
#include "core/ui_bus.h"
#include "media/area_viewers.h"
#include "media/media_tools.h"
#include "media/sample_student.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "restrictions/app_filter.h"
#include "restrictions/lock_input.h"
#include "screen/mini_screen_sender.h"
#include "voice/receive_audio.h"

namespace noru::app {

namespace {

// Each step is guarded: a failing step never keeps the next ones from running.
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

void shutdown_cleanup() {
    step([] { mini_screen_sender::stop(); });
    step([] { set_input_blocked(false, 0); });
    step([] {
        if (UiBus* bus = UiBus::instance()) emit bus->lockScreen(false);
    });
    step([] { kill_all_media_ff(); });
    step(view_stream_area::cleanup);
    step(view_audio::hide);
    step(sample_student::view_audio::stop);
    step(sample_student::send_audio::stop);
    step(sample_student::send_video::stop);
    step(sample_student::view_video::hide);
    step(voice::receive_audio::close_audio);
    step(restrictions::app_filter_stop);
}

}  // namespace noru::app
