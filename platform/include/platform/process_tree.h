#pragma once
// A process together with everything it started.

#include <cstdint>
#include <vector>

#include "platform/process_table.h"

namespace noru::platform {

// The descendants of `pid` in `table` (by parent ids), deepest first, so that killing them in
// this order leaves no child to be handed on to another parent. `pid` itself is not in it.
std::vector<uint32_t> descendants_of(uint32_t pid, const std::vector<ProcessInfo>& table);

// Kills every descendant and then the process itself; failures (gone, no right) are ignored.
void kill_process_tree(uint32_t pid);

}  // namespace noru::platform
