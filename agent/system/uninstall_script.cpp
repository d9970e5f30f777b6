#include "system/uninstall_script.h"

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/system_info.h"

namespace noru::uninstall {

namespace {

// Windows paths joined with a backslash whatever system builds the text.
std::string win_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return dir + (last == '\\' || last == '/' ? "" : "\\") + name;
}

std::string win_parent(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A path inside double quotes of a batch line: a percent sign would start a variable.
std::string bat(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out + "\"";
}

// A text inside PowerShell's single quotes on a batch line.
std::string ps_in_bat(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "'";
}

// A command line's text on a batch line, outside any quotes of its own: a percent sign would
// start a variable.
std::string bat_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string env_or(const char* name, const std::string& fallback) {
    auto v = platform::env_get(name);
    return v && !v->empty() ? *v : fallback;
}

std::string interpreter() {
    return platform::system_program("cmd.exe");
}

// The folder that system_program uses, the way the script writes paths.
std::string system_folder() {
    // Elsewhere (the script made in a test) there is no system folder: the usual one.
    const std::string dir = win_parent(platform::system_program("cmd.exe"));
    return dir.empty() ? std::string("C:\\Windows\\System32") : dir;
}

}  // namespace

std::string Layout::removing_dir() const {
    return win_join(win_parent(install_dir), removing_name);
}
std::string Layout::script_path() const {
    return win_join(temp_dir, "noru_uninstall.cmd");
}
std::string Layout::log_path() const {
    return win_join(temp_dir, "noru_uninstall.log");
}

Layout product_layout() {
    Layout l;
    l.user_startup =
        win_join(env_or("APPDATA", ""), "Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    l.user_desktop = win_join(env_or("USERPROFILE", ""), "Desktop");
    l.temp_dir = env_or("TEMP", "C:\\Windows\\Temp");
    l.system_dir = system_folder();
    return l;
}

std::string uninstall_script(const Layout& l) {
    const std::string quiet = " >nul 2>&1";
    const std::string removing = bat(l.removing_dir());
    const std::string log = bat(l.log_path());
    const std::string ping = bat(win_join(l.system_dir, "PING.EXE"));
    const std::string taskkill = bat(win_join(l.system_dir, "taskkill.exe"));
    const std::string powershell =
        bat(win_join(l.system_dir, "WindowsPowerShell\\v1.0\\powershell.exe"));
    const std::string netsh = bat(l.netsh.empty() ? win_join(l.system_dir, "netsh.exe") : l.netsh);
    // The installer writes its entry in the 64-bit view; a 32-bit reg.exe would look elsewhere.
    const std::string reg_delete = bat(win_join(l.system_dir, "reg.exe")) + " delete " +
                                   bat("HKLM\\" + l.uninstall_key) + " /f /reg:64" + quiet;
    // About two seconds, and one: "timeout" refuses to run without a console input.
    const std::string wait2 = ping + " -n 3 127.0.0.1" + quiet;
    const std::string wait1 = ping + " -n 2 127.0.0.1" + quiet;
    std::vector<std::string> lines = {
        "@echo off",
        "chcp 65001 >nul",
        "setlocal EnableExtensions DisableDelayedExpansion",
        "cd /d \"C:\\\"",
        wait2,
    };
    // A taskkill without /T (Wine's) still ends the program itself.
    for (const auto& image : l.images)
        lines.push_back(taskkill + " /IM " + bat(image) + " /F /T" + quiet + " || " + taskkill +
                        " /IM " + bat(image) + " /F" + quiet);
    lines.push_back(
        powershell +
        " -NoProfile -ExecutionPolicy Bypass -Command \"Get-Process | Where-Object { "
        "$_.Path -and $_.Path.StartsWith(" +
        ps_in_bat(win_join(l.install_dir, "")) +
        ", [System.StringComparison]::OrdinalIgnoreCase) } | Stop-Process -Force -ErrorAction "
        "SilentlyContinue\"" +
        quiet);
    // The installer's firewall rules, by the names it gave them (one that is not there is no
    // fault): no rule stays open for a program that is gone.
    for (const auto& args : installer::firewall_commands(l.install_dir, false))
        lines.push_back(netsh + bat_text(installer::netsh_command_tail(args)) + quiet);
    for (const auto& dir : {l.common_startup, l.user_startup})
        lines.push_back("del /F /Q " + bat(win_join(dir, "Norustart.bat")) + quiet);
    for (const auto& dir : {l.user_desktop, l.public_desktop})
        lines.push_back("del /F /Q " + bat(win_join(dir, "Norudesk.lnk")) + quiet);
    lines.push_back(wait2);
    // What an interrupted upgrade left beside the folder.
    for (const auto& dir :
         {installer::staging_dir(l.install_dir), installer::retired_dir(l.install_dir)})
        lines.push_back("if exist " + bat(dir) + " rmdir /S /Q " + bat(dir) + quiet);
    lines.push_back("if exist " + bat(l.install_dir) + " ren " + bat(l.install_dir) + " " +
                    bat(l.removing_name) + quiet);
    // Not renamed (held by another session's agent, or not ours to change): nothing was
    // removed, and the student is told so.
    lines.push_back("if exist " + bat(l.install_dir) + " goto kept");
    lines.insert(
        lines.end(),
        {
            "set /a tries=0",
            ":remove",
            "if not exist " + removing + " goto removed",
            "rmdir /S /Q " + removing + quiet,
            "if not exist " + removing + " goto removed",
            "set /a tries+=1",
            "if %tries% GEQ 30 goto failed",
            wait1,
            "goto remove",
            ":failed",
            // The folder is gone in part: the entry's uninstaller may be gone with it.
            reg_delete,
            ">" + log + " echo %date% %time% - FAILED to delete folder.",
            "exit /b 1",
            ":kept",
            ">" + log + " echo %date% %time% - FAILED to delete folder: " + bat(l.install_dir) +
                " is still there.",
            powershell +
                " -NoProfile -ExecutionPolicy Bypass -Command \"Add-Type -AssemblyName "
                "System.Windows.Forms; [void][System.Windows.Forms.MessageBox]::Show(" +
                ps_in_bat("Không thể xóa thư mục " + l.install_dir + ": thư mục vẫn còn.") +
                ", 'Gỡ cài đặt', 'OK', 'Warning')\"" + quiet,
            "exit /b 1",
            ":removed",
            reg_delete,
            ">" + log + " echo %date% %time% - OK deleted folder.",
            powershell +
                " -NoProfile -ExecutionPolicy Bypass -Command \"Add-Type -AssemblyName "
                "System.Windows.Forms; [void][System.Windows.Forms.MessageBox]::Show('Đã xóa phần "
                "mềm "
                "Norudesk thành công', 'Thành công', 'OK', 'Information')\"" +
                quiet,
            // The line is read whole before it runs: the script ends after deleting itself.
            "del /F /Q \"%~f0\" & exit /b 0",
        });
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

bool start_uninstall(const Layout& l, std::string* err) {
    platform::ProcessOptions o;
    o.args = {interpreter()};
    o.in = platform::Stdio::null();
    o.out = platform::Stdio::null();
    o.err = platform::Stdio::null();
    std::ofstream script(std::filesystem::u8path(l.script_path()),
                         std::ios::binary | std::ios::trunc);
    script << uninstall_script(l);
    script.close();
    if (!script) {
        if (err) *err = "cannot write " + l.script_path();
        // At least the folder itself, which the running agent still holds in part.
        o.windows_command_tail = "/d /c rmdir /S /Q \"" + l.install_dir + "\"";
        platform::Process::start(o);
        return false;
    }
    // The outer quotes are the interpreter's, the inner ones the path's (a command line is
    // not a batch file: a percent sign stays as it is).
    o.windows_command_tail = "/d /c \"\"" + l.script_path() + "\"\"";
    if (!platform::Process::start(o, err)) return false;
    return true;
}

}  // namespace noru::uninstall
