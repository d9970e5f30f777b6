#pragma once
// What an installer needs from the desktop shell: the standard folders, an elevated start,
// shortcuts, and file copies that keep their timestamps. Every text is UTF-8.

#include <string>

namespace noru::platform {

// The CSIDL values read with SHGetFolderPathW.
enum class ShellFolder : int {
    desktop = 16,         // CSIDL_DESKTOPDIRECTORY: the current user's desktop
    common_desktop = 25,  // CSIDL_COMMON_DESKTOPDIRECTORY: the all-users desktop
    startup = 7,          // CSIDL_STARTUP: the current user's Startup folder
    common_startup = 24,  // CSIDL_COMMON_STARTUP: the all-users Startup folder
};

// Windows: SHGetFolderPathW (no token, the current path, a 260-character buffer).
// Elsewhere the nearest freedesktop places: desktop = XDG_DESKTOP_DIR or ~/Desktop,
// common_desktop = /etc/skel/Desktop (the desktop new accounts start with),
// startup = XDG_CONFIG_HOME (or ~/.config) + /autostart, common_startup = /etc/xdg/autostart.
// Empty when the folder cannot be named.
std::string shell_folder_path(ShellFolder folder);

// Windows: ShellExecuteW with the verb "runas" and show command 1 (SW_SHOWNORMAL); true when
// the shell accepted the start (false too when the user declined the prompt).
// Elsewhere there is no elevation prompt: false with a reason.
bool shell_execute_elevated(const std::string& program, const std::string& params,
                            std::string* err = nullptr);

// Starts a program for the user of this desktop session, without this process's elevation.
// Windows: with the token of the desktop shell's process (GetShellWindow), so that an
// elevated installer does not hand its rights on. In session 0 (a service or SYSTEM run)
// nothing is started: false with the reason. In another session without a shell window the
// program gets this process's own token. Elsewhere: start_detached.
bool start_as_desktop_user(const std::string& program, const std::string& working_dir,
                           std::string* err = nullptr);

struct Shortcut {
    std::string target;     // the program the shortcut starts
    std::string arguments;  // as one command-line text
    std::string working_dir;
    std::string icon;  // a file holding the icon (index 0); empty: the target's
    std::string description;
};
// Windows: a shell link (.lnk) written through IShellLinkW and IPersistFile.
// Elsewhere a freedesktop desktop entry with the same meaning.
bool create_shortcut(const std::string& path, const Shortcut& link, std::string* err = nullptr);

// Copies one file onto `target`, replacing an existing one, and gives the copy the source's
// timestamps (CopyFileW; elsewhere a copy and utimensat). `err` gets the system's message.
bool copy_file_keep_times(const std::string& source, const std::string& target,
                          std::string* err = nullptr);

}  // namespace noru::platform
