#pragma once
// What an installation leaves on the system beside its folder: the firewall rules, the Apps &
// Features entry and the folders of an interrupted upgrade. The installer makes them; both
// uninstalls (the installer's and the agent's own script) take them away by these names, so
// that neither leaves an open rule behind for a program that is gone. No Qt here.

#include <string>
#include <vector>

namespace noru::installer {

inline constexpr const char* PRODUCT_NAME = "Norudesk";
inline constexpr const char* PUBLISHER = "NORU";
// Under HKLM (the 64-bit view): what Apps & Features lists.
inline constexpr const char* UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norudesk";

// Programs of the installation that take connections from the teacher's console, relative to
// the install folder; a rule is added only for those present. Later tools join this list.
const std::vector<std::string>& firewall_programs();

// One rule's name as the firewall console shows it.
std::string firewall_rule_name(const std::string& program, const std::string& protocol);
// The firewall tool's arguments for every rule of the installation in `dest` (add: the
// programs present; remove: every rule name, present or not).
std::vector<std::vector<std::string>> firewall_commands(const std::string& dest, bool add);
// The command line netsh gets after its own name (values with blanks in double quotes).
std::string netsh_command_tail(const std::vector<std::string>& args);

// Where an upgrade puts the new files together, and where the old installation waits during
// the swap; an interrupted run can leave either behind.
std::string staging_dir(const std::string& dest);
std::string retired_dir(const std::string& dest);

}  // namespace noru::installer
