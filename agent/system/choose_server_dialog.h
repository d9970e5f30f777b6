#pragma once
// The server-choice dialog: the student picks the classroom's console among those found.

#include <optional>
#include <vector>

#include "core/discovery.h"
#include "core/server_connect.h"

namespace noru {

// Modal dialog (its own event loop) on the GUI thread. Nothing is shown for an empty list;
// nothing comes back when the student presses "Thoát" or closes the window.
//
// Test hook: when the environment variable NORU_TEST_AUTOCHOOSE is set, the dialog is shown
// as usual and, NORU_TEST_AUTOCHOOSE_DELAY_MS (default 300) milliseconds later, answered
// through its own widgets: "<index>" selects that entry and presses "Kết nối", "<index>,forget"
// also unticks the remember box first, "cancel" presses "Thoát", "close" closes the window.
std::optional<ServerChoice> choose_server_dialog(const std::vector<DiscoveryEntry>& servers);

// The start-up pick with this dialog.
StartupPick pick_server_startup_with_dialog(const StartupParams& params = {});

}  // namespace noru
