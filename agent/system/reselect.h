#pragma once
// Choosing another teacher's console from the main window, behind the admin gate.

#include <functional>

#include <QString>

#include "core/server_connect.h"

namespace noru {

class ConnectionRegistry;

// A tray balloon with the information icon (title, text, how long in ms); failures ignored.
using Balloon = std::function<void(const QString& title, const QString& text, int ms)>;

struct ReselectParams {
    // The agent's connection registry (AgentContext::connections): the new target goes there
    // and its current connection is closed. Required.
    ConnectionRegistry* connections = nullptr;
    DiscoverFn discover;    // empty: discovery of 2 s in 2 passes
    ChooseServerFn choose;  // empty: the server-choice dialog
    Balloon balloon;        // empty: no balloons
    // How long the "connected" balloon waits for the control loop's new connection.
    int connected_watch_ms = 30000;
};

// On the GUI thread: discovery, the choice, remember or forget it, the new target, the current
// connection closed so that the control loop reconnects there, the balloons. With no console
// found, the box "Chọn lại máy chủ" / "Không tìm thấy máy chủ nào trong mạng." and nothing
// changes.
void reselect_server_workflow(const ReselectParams& params = {});
// The main window's change-server button: the gate for reselection, then the workflow.
void guarded_reselect_server(const ReselectParams& params = {});

}  // namespace noru
