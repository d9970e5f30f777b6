// The uninstall's clean-up script as text: the twelve steps in order, for the product's layout
// and for paths that need escaping.
#include "system/uninstall_script.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "support/test_util.h"
#include "watchdog.h"

namespace {

using noru::uninstall::Layout;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

Layout sample_layout() {
    Layout l;
    l.user_startup =
        "C:\\Users\\an\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    l.user_desktop = "C:\\Users\\an\\Desktop";
    l.temp_dir = "C:\\Users\\an\\AppData\\Local\\Temp";
    return l;
}

TEST(UninstallScript, RunsTheTwelveStepsInOrder) {
    const std::string q = " >nul 2>&1";
    const std::string log = "\"C:\\Users\\an\\AppData\\Local\\Temp\\noru_uninstall.log\"";
    // The system's programs by full path, never found in the working folder.
    const std::string ping = "\"C:\\Windows\\System32\\PING.EXE\"";
    const std::string tk = "\"C:\\Windows\\System32\\taskkill.exe\"";
    const std::string ps = "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"";
    const std::string ns = "\"C:\\Windows\\System32\\netsh.exe\"";
    const std::string reg =
        "\"C:\\Windows\\System32\\reg.exe\" delete "
        "\"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norudesk\" /f /reg:64" +
        q;
    const std::vector<std::string> want = {
        // 1. echo off, UTF-8 code page, variables local to the script
        "@echo off",
        "chcp 65001 >nul",
        "setlocal EnableExtensions DisableDelayedExpansion",
        // 2. out of every folder it deletes
        "cd /d \"C:\\\"",
        // 3. two seconds
        ping + " -n 3 127.0.0.1" + q,
        // 4. the watchdog, the agent and the sample-student audio, with their children
        // (where taskkill has no /T, the program itself)
        tk + " /IM \"Norustart.exe\" /F /T" + q + " || " + tk + " /IM \"Norustart.exe\" /F" + q,
        tk + " /IM \"Norudesk.exe\" /F /T" + q + " || " + tk + " /IM \"Norudesk.exe\" /F" + q,
        tk + " /IM \"sample_student_view_audio.exe\" /F /T" + q + " || " + tk +
            " /IM \"sample_student_view_audio.exe\" /F" + q,
        // 5. whatever else runs from the install folder
        ps +
            " -NoProfile -ExecutionPolicy Bypass -Command \"Get-Process | Where-Object { "
            "$_.Path -and $_.Path.StartsWith('C:\\Norudesk\\', "
            "[System.StringComparison]::OrdinalIgnoreCase) } | Stop-Process -Force -ErrorAction "
            "SilentlyContinue\"" +
            q,
        // ... and the installer's firewall rules, by name
        ns + " advfirewall firewall delete rule name=\"Norudesk - Norudesk.exe (TCP)\"" + q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - Norudesk.exe (UDP)\"" + q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - ffmpeg\\bin\\ffmpeg.exe (TCP)\"" +
            q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - ffmpeg\\bin\\ffmpeg.exe (UDP)\"" +
            q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - ffmpeg\\bin\\ffplay.exe (TCP)\"" +
            q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - ffmpeg\\bin\\ffplay.exe (UDP)\"" +
            q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - mpv\\mpv.exe (TCP)\"" + q,
        ns + " advfirewall firewall delete rule name=\"Norudesk - mpv\\mpv.exe (UDP)\"" + q,
        // 6. the start-up batch files
        "del /F /Q \"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"
        "Norustart.bat\"" +
            q,
        "del /F /Q \"C:\\Users\\an\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
        "Startup\\Norustart.bat\"" +
            q,
        // 7. the desktop shortcuts
        "del /F /Q \"C:\\Users\\an\\Desktop\\Norudesk.lnk\"" + q,
        "del /F /Q \"C:\\Users\\Public\\Desktop\\Norudesk.lnk\"" + q,
        // 8. two seconds more
        ping + " -n 3 127.0.0.1" + q,
        // what an interrupted upgrade of the installer left beside the folder
        "if exist \"C:\\Norudesk_Staging\" rmdir /S /Q \"C:\\Norudesk_Staging\"" + q,
        "if exist \"C:\\Norudesk_Old\" rmdir /S /Q \"C:\\Norudesk_Old\"" + q,
        // 9. the removal name
        "if exist \"C:\\Norudesk\" ren \"C:\\Norudesk\" \"Norudesk_Removing\"" + q,
        // ... and when it could not be renamed, nothing is removed and nothing said to be
        "if exist \"C:\\Norudesk\" goto kept",
        // 10. up to 30 attempts, a second apart
        "set /a tries=0",
        ":remove",
        "if not exist \"C:\\Norudesk_Removing\" goto removed",
        "rmdir /S /Q \"C:\\Norudesk_Removing\"" + q,
        "if not exist \"C:\\Norudesk_Removing\" goto removed",
        "set /a tries+=1",
        "if %tries% GEQ 30 goto failed",
        ping + " -n 2 127.0.0.1" + q,
        "goto remove",
        // 11. failure
        ":failed",
        reg,
        ">" + log + " echo %date% %time% - FAILED to delete folder.",
        "exit /b 1",
        // the folder is still there: the log line and a warning box say so
        ":kept",
        ">" + log +
            " echo %date% %time% - FAILED to delete folder: \"C:\\Norudesk\" is still there.",
        ps +
            " -NoProfile -ExecutionPolicy Bypass -Command \"Add-Type -AssemblyName "
            "System.Windows.Forms; [void][System.Windows.Forms.MessageBox]::Show('Không thể xóa "
            "thư mục C:\\Norudesk: thư mục vẫn còn.', 'Gỡ cài đặt', 'OK', 'Warning')\"" +
            q,
        "exit /b 1",
        // 12. success: log, message box, the script deletes itself
        ":removed",
        // the Apps & Features entry goes with the folder (kept while the folder is whole, so
        // that an administrator can still run its uninstaller)
        reg,
        ">" + log + " echo %date% %time% - OK deleted folder.",
        ps +
            " -NoProfile -ExecutionPolicy Bypass -Command \"Add-Type -AssemblyName "
            "System.Windows.Forms; [void][System.Windows.Forms.MessageBox]::Show('Đã xóa phần mềm "
            "Norudesk thành công', 'Thành công', 'OK', 'Information')\"" +
            q,
        "del /F /Q \"%~f0\" & exit /b 0",
    };
    const std::string text = noru::uninstall::uninstall_script(sample_layout());
    EXPECT_EQ(want, lines_of(text));
    EXPECT_NE(0, text.compare(0, 3, "\xEF\xBB\xBF"));  // no byte-order mark before "@echo off"
    EXPECT_EQ("C:\\Users\\an\\AppData\\Local\\Temp\\noru_uninstall.cmd",
              sample_layout().script_path());
}

TEST(UninstallScript, PercentSignsAndQuotesInPathsStayLiteral) {
    Layout l = sample_layout();
    l.install_dir = "D:\\Apps\\100%\\O'Hara\\Norudesk";
    l.user_desktop = "C:\\Users\\%USERNAME%\\Desktop";
    const std::string text = noru::uninstall::uninstall_script(l);
    EXPECT_NE(std::string::npos,
              text.find("if exist \"D:\\Apps\\100%%\\O'Hara\\Norudesk\" ren "
                        "\"D:\\Apps\\100%%\\O'Hara\\Norudesk\" \"Norudesk_Removing\""))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("rmdir /S /Q \"D:\\Apps\\100%%\\O'Hara\\Norudesk_Removing\""));
    EXPECT_NE(std::string::npos, text.find("StartsWith('D:\\Apps\\100%%\\O''Hara\\Norudesk\\'"));
    EXPECT_NE(std::string::npos,
              text.find("if exist \"D:\\Apps\\100%%\\O'Hara\\Norudesk_Staging\" rmdir /S /Q "
                        "\"D:\\Apps\\100%%\\O'Hara\\Norudesk_Staging\""))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("del /F /Q \"C:\\Users\\%%USERNAME%%\\Desktop\\Norudesk.lnk\""));
}

TEST(UninstallScript, TheProductLayoutFollowsTheEnvironment) {
    struct Var {
        const char* name;
        std::optional<std::string> saved;
    };
    std::vector<Var> vars = {{"APPDATA", {}}, {"USERPROFILE", {}}, {"TEMP", {}}};
    for (auto& v : vars) v.saved = noru::platform::env_get(v.name);
    noru::platform::env_set("APPDATA", "C:\\Users\\hà\\AppData\\Roaming");
    noru::platform::env_set("USERPROFILE", "C:\\Users\\hà");
    noru::platform::env_unset("TEMP");
    Layout l = noru::uninstall::product_layout();
    EXPECT_EQ("C:\\Norudesk", l.install_dir);
    EXPECT_EQ("C:\\Norudesk_Removing", l.removing_dir());
    EXPECT_EQ("C:\\Users\\hà\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
              l.user_startup);
    EXPECT_EQ("C:\\Users\\hà\\Desktop", l.user_desktop);
    EXPECT_EQ("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
              l.common_startup);
    EXPECT_EQ("C:\\Users\\Public\\Desktop", l.public_desktop);
    EXPECT_EQ("C:\\Windows\\Temp\\noru_uninstall.cmd", l.script_path());
    EXPECT_EQ("C:\\Windows\\Temp\\noru_uninstall.log", l.log_path());
    noru::platform::env_set("TEMP", "C:\\T");
    EXPECT_EQ("C:\\T\\noru_uninstall.cmd", noru::uninstall::product_layout().script_path());
    for (auto& v : vars) {
        if (v.saved)
            noru::platform::env_set(v.name, *v.saved);
        else
            noru::platform::env_unset(v.name);
    }
}

// Every rule the installer adds for an installation with all its programs is deleted by the
// script under the very name it was added with, and the entry it registers is the one deleted.
TEST(UninstallScript, TakesAwayEveryRuleAndTheEntryTheInstallerMakes) {
    noru::test::TempDir t;
    Layout l = sample_layout();
    l.install_dir = t.path();
    for (std::string rel : noru::installer::firewall_programs()) {
        if (!noru::platform::is_windows) std::replace(rel.begin(), rel.end(), '\\', '/');
        const auto p = std::filesystem::u8path(t.path()) / std::filesystem::u8path(rel);
        std::filesystem::create_directories(p.parent_path());
        noru::test::write_file(p.u8string(), "x");
    }
    const auto added = noru::installer::firewall_commands(l.install_dir, true);
    ASSERT_EQ(added.size(), 2 * noru::installer::firewall_programs().size());
    const std::vector<std::string> lines = lines_of(noru::uninstall::uninstall_script(l));
    for (const auto& add : added) {
        const std::string name = add.at(4);  // name=...
        ASSERT_EQ(name.rfind("name=", 0), 0u) << name;
        const std::string want =
            "\"C:\\Windows\\System32\\netsh.exe\" advfirewall firewall "
            "delete rule name=\"" +
            name.substr(5) + "\" >nul 2>&1";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
    }
    const std::string reg = "\"C:\\Windows\\System32\\reg.exe\" delete \"HKLM\\" +
                            std::string(noru::installer::UNINSTALL_KEY) + "\" /f /reg:64 >nul 2>&1";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), reg), 2);  // after success and after failure
}

// The script ends the programs by the names this build gives them: the watchdog's own, and the
// agent's as the watchdog starts it.
TEST(UninstallScript, EndsTheImagesThisBuildMakes) {
    const Layout l;
    const std::string exe = noru::platform::is_windows ? ".exe" : "";
    std::string agent = noru::watchdog::agent_exe_name();
    if (!exe.empty()) agent.resize(agent.size() - exe.size());
    for (const std::string& stem : {std::string("Norustart"), agent}) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(std::filesystem::exists(noru::test::bin_dir() + "/" + stem + exe));
        EXPECT_NE(l.images.end(), std::find(l.images.begin(), l.images.end(), stem + ".exe"));
    }
    EXPECT_EQ("Norudesk", agent);
}

}  // namespace
