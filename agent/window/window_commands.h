#pragma once
// The commands that switch the main window's buttons and show or hide it.

#include <vector>

#include "core/command.h"

namespace noru::window {

struct BlockArgs {
    bool blocked = false;
};
nlohmann::ordered_json describe(const BlockArgs& a);

// Ids: raise_hand_block, sendfile_block, chat_block, show_remote_window, hide_remote_window.
std::vector<CommandDef> commands();

}  // namespace noru::window
