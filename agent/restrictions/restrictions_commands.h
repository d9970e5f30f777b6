#pragma once
// The commands of the classroom restrictions: lock screen, lock input, filters, USB block and
// closing applications.

#include <string>
#include <vector>

#include "core/command.h"

namespace noru::restrictions {

struct FilterArgs {
    std::string mode;
    nlohmann::ordered_json whitelist;
    nlohmann::ordered_json blacklist;
};
nlohmann::ordered_json describe(const FilterArgs& a);

struct AppFilterArgs {
    std::string mode;
    std::string match;
    nlohmann::ordered_json config;
};
nlohmann::ordered_json describe(const AppFilterArgs& a);

// The flag of the lock-screen command.
struct LockFlag {
    bool lock = true;
    std::string parse_error;  // set when a JSON payload could not be taken
};
nlohmann::ordered_json describe(const LockFlag& a);
LockFlag lock_screen_flag(const std::string& cmd);

struct BlockArgs {
    bool block = true;
};
nlohmann::ordered_json describe(const BlockArgs& a);

// Ids: close_apps, netfilter_apply, appfilter_apply, lock_screen, lock_input, usb_block.
std::vector<CommandDef> commands();

}  // namespace noru::restrictions
