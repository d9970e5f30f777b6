#pragma once
// The commands of the system actions: power, lock, the browser, the computer's name and the
// uninstall.

#include <string>
#include <vector>

#include "core/command.h"

namespace noru::system {

struct UrlArgs {
    std::string url;
};
nlohmann::ordered_json describe(const UrlArgs& a);

struct RenameComputerArgs {
    std::string name;
    bool reboot = false;
};
nlohmann::ordered_json describe(const RenameComputerArgs& a);

// Ids: shell_shutdown, shell_restart, open_url, lock_workstation, power_off, restart,
// rename_computer, uninstall_client.
std::vector<CommandDef> commands();

}  // namespace noru::system
