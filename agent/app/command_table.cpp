#include "app/command_table.h"

#include <iterator>
#include <vector>

#include "exam/exam_commands.h"
#include "media/media_commands.h"
#include "messages/messages_commands.h"
#include "restrictions/restrictions_commands.h"
#include "screen/screen_commands.h"
#include "system/system_commands.h"
#include "voice/voice_commands.h"
#include "window/window_commands.h"

namespace noru::app {

namespace {

// First match wins: a "[CMD]" command is tested against the rows in this order. The first
// three find their own commands in each read, in this order, before the "[CMD]" commands:
// bare rename lines, the port query (a read's whole text), file offers.
const std::vector<std::string> kOrder = {
    "bare_display_name",   "report_ports",      "file_download",    "shell_shutdown",
    "shell_restart",       "open_url",          "message",          "lock_workstation",
    "raise_hand_block",    "sendfile_block",    "power_off",        "restart",
    "close_apps",          "netfilter_apply",   "appfilter_apply",  "attendance",
    "chat_open",           "chat_msg",          "chat_block",       "start_talk",
    "stop_talk",           "start_listen",      "stop_listen",      "view_stream",
    "stop_stream",         "view_area",         "stop_area",        "view_webcam",
    "stop_webcam",         "view_audio",        "stop_audio",       "start_sample_student",
    "stop_sample_student", "start_view_sample", "stop_view_sample", "show_remote_window",
    "hide_remote_window",  "collect_list",      "collect_send",     "group_voice",
    "exam_open",           "exam_submit_ack",   "exam_result_show", "set_display_name",
    "rename_computer",     "lock_screen",       "lock_input",       "usb_block",
    "uninstall_client",    "media_open",        "media_stop",       "media_pause",
    "media_resume",        "media_toggle",      "media_seek",       "media_setpos",
    "media_volume",        "media_speed",       "unknown",
};

// Rows that may wait, and the worker of their feature that runs them (every other row is
// quick and runs on the control thread). A feature's rows that must stay in order among
// themselves (a viewer's start and stop, media open then seek, talk start and stop) share
// one worker.
const std::vector<std::pair<std::string, std::vector<std::string>>> kWorkers = {
    // the elevated rename script, the power programs, the browser start, the uninstaller
    {"system",
     {"shell_shutdown", "shell_restart", "open_url", "power_off", "restart", "rename_computer",
      "uninstall_client"}},
    // ends the running programs and waits for them
    {"restrictions", {"close_apps"}},
    // the viewers and players wait for their windows and end their children
    {"media",
     {"view_stream",          "stop_stream",         "view_area",         "stop_area",
      "view_webcam",          "stop_webcam",         "view_audio",        "stop_audio",
      "start_sample_student", "stop_sample_student", "start_view_sample", "stop_view_sample",
      "media_open",           "media_stop",          "media_pause",       "media_resume",
      "media_toggle",         "media_seek",          "media_setpos",      "media_volume",
      "media_speed"}},
    // the sessions connect to the console and open the sound devices
    {"voice", {"start_talk", "stop_talk", "start_listen", "stop_listen", "group_voice"}},
    // the exam document and its media are downloaded before the dialog opens
    {"exam", {"exam_open"}},
};

CommandTable build() {
    std::vector<CommandDef> all;
    auto add = [&all](std::vector<CommandDef> defs) {
        all.insert(all.end(), std::make_move_iterator(defs.begin()),
                   std::make_move_iterator(defs.end()));
    };
    add(system::commands());
    add(messages::commands());
    add(screen::commands());
    add(window::commands());
    add(restrictions::commands());
    add(voice::commands());
    add(media::commands());
    add(exam::commands());
    all.push_back(unknown_command());
    for (const auto& [worker, ids] : kWorkers)
        for (const auto& id : ids)
            for (auto& d : all)
                if (d.id == id) d.worker = worker;
    return CommandTable(std::move(all), kOrder);
}

}  // namespace

const CommandTable& command_table() {
    static const CommandTable table = build();
    return table;
}

void dispatch(const std::string& cmd, const ConnectionPtr& conn, AgentContext& agent) {
    command_table().dispatch(cmd, CommandContext{conn, agent});
}

}  // namespace noru::app
