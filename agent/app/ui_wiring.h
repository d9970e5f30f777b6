#pragma once
// The feature objects that own the windows, and the UI bus's signals connected to them.

#include <memory>

#include "exam/exam_gui.h"
#include "media/viewers.h"
#include "messages/attendance_dialog.h"
#include "messages/boxes.h"
#include "messages/chat.h"
#include "messages/file_sender.h"
#include "messages/notices.h"
#include "messages/toast.h"
#include "restrictions/lock_screen.h"
#include "system/uninstall.h"

namespace noru {
struct AgentContext;
class UiBus;
}  // namespace noru

namespace noru::app {

// Made on the GUI thread, after the main window and the bus; lives until the event loop ends.
struct FeatureWindows {
    explicit FeatureWindows(AgentContext& agent);

    Attendance attendance;
    Notices notices;
    Toast toast;
    Boxes boxes;
    Chat chat;
    FileSender file_sender;
    ScreenLock screen_lock;
    Viewers viewers;
    ExamGui exam;
    UninstallRequest uninstall;
};

// Every signal of `agent.bus` to its feature object, queued: the slots run on the GUI thread
// in the order of emission, whichever thread emitted.
void connect_bus(AgentContext& agent, FeatureWindows& features);

}  // namespace noru::app
