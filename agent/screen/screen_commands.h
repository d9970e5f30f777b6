#pragma once
// The console's question for the remote-control port pair.

#include <vector>

#include "core/command.h"

namespace noru::screen {

// Id: report_ports (a read that is exactly "__report_remote_ports__?").
std::vector<CommandDef> commands();

}  // namespace noru::screen
