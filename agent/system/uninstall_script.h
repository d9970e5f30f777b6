#pragma once
// The uninstall's clean-up script (Windows): a batch file that ends the watchdog and the agent
// by image name and removes the installation once they are gone, with what the installer put
// beside it (its firewall rules and its Apps & Features entry). No Qt here.

#include <string>
#include <vector>

#include "install_footprint.h"

namespace noru::uninstall {

// Where the installation lives. product_layout() is the installed product's; tests give a
// fake installation in a temporary folder.
struct Layout {
    std::string install_dir = "C:\\Norudesk";
    // The install folder is renamed to this (beside it) before it is removed.
    std::string removing_name = "Norudesk_Removing";
    std::vector<std::string> images = {"Norustart.exe", "Norudesk.exe",
                                       "sample_student_view_audio.exe"};
    std::string common_startup =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    std::string user_startup;  // %APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup
    std::string user_desktop;  // %USERPROFILE%\Desktop
    std::string public_desktop = "C:\\Users\\Public\\Desktop";
    std::string temp_dir = "C:\\Windows\\Temp";  // %TEMP%
    // The system's programs (taskkill, PowerShell, ping) are run from here by full path: the
    // command interpreter would look in the working folder first.
    std::string system_dir = "C:\\Windows\\System32";
    // The firewall's command-line tool; empty: netsh.exe in system_dir (tests give a stand-in).
    std::string netsh;
    // The installer's Apps & Features entry under HKLM (tests give a key of their own).
    std::string uninstall_key = installer::UNINSTALL_KEY;

    std::string removing_dir() const;
    std::string script_path() const;  // noru_uninstall.cmd in temp_dir
    std::string log_path() const;     // noru_uninstall.log in temp_dir
};

// The installed product's layout, from APPDATA, USERPROFILE and TEMP.
Layout product_layout();

// The script's text: UTF-8 without a byte-order mark, CRLF line ends.
std::string uninstall_script(const Layout& layout);

// The script reports a failure, never success, when the install folder could not be renamed
// for removal (a file in use, no right to it): the log line says the folder is still there
// and a warning box says so too.
// Writes the script and starts the command interpreter on it without a window, output on
// the null device, not waited for. When the script cannot be written, starts "rmdir /S /Q" on
// the install folder instead and returns false (with the reason in `err`).
bool start_uninstall(const Layout& layout, std::string* err = nullptr);

}  // namespace noru::uninstall
