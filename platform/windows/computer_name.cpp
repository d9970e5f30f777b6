#include "platform/computer_name.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/process.h"
#include "platform/system_info.h"
#include "win_text.h"

namespace noru::platform {

namespace {

constexpr int kToolTimeoutMs = 120000;

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> read_whole(const std::string& path) {
    FILE* f = _wfopen(win::widen(path).c_str(), L"rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return data;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string parent_of(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

struct Checked {
    bool ok = false;
    std::string message;  // on failure: the error output, else the output, else the reason
};

// Runs a program without a window and waits for it; success is exit code 0.
Checked run_checked(ProcessOptions p) {
    static std::atomic<unsigned> counter{0};
    const std::string errfile =
        path_join(temp_dir(), "noru_rename_" + std::to_string(GetCurrentProcessId()) + "_" +
                                  std::to_string(counter++) + ".err");
    p.err = Stdio::file(errfile);
    std::string output, err;
    int code = -1;
    const bool ran = run_capture_with(p, &output, &code, kToolTimeoutMs, &err);
    const std::string errors = trimmed(read_whole(errfile).value_or(""));
    DeleteFileW(win::widen(errfile).c_str());
    if (ran && code == 0) return {true, {}};
    std::string why = errors;
    if (why.empty()) why = trimmed(output);
    if (why.empty()) why = ran ? "exit status " + std::to_string(code) : trimmed(err);
    return {false, why};
}

void start_reboot(const RenameOptions& o) {
    start_detached({o.shutdown_exe.empty() ? system_program("shutdown.exe") : o.shutdown_exe, "/r",
                    "/t", "0", "/f"},
                   true);
}

bool running_as_admin(const RenameOptions& o) {
    return o.is_admin ? o.is_admin() : IsUserAnAdmin() != FALSE;
}

std::string or_system(const std::string& chosen, const char* relative) {
    return chosen.empty() ? system_program(relative) : chosen;
}
std::string powershell(const RenameOptions& o) {
    return or_system(o.powershell, "WindowsPowerShell\\v1.0\\powershell.exe");
}

long long unix_now(const RenameOptions& o) {
    if (o.unix_time) return o.unix_time();
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

RenameOutcome rename_as_admin(const std::string& name, bool reboot, const RenameOptions& o) {
    // The name reaches PowerShell through its environment, never as script text.
    ProcessOptions ps;
    ps.args = {powershell(o),
               "-NoProfile",
               "-ExecutionPolicy",
               "Bypass",
               "-Command",
               "$ErrorActionPreference = 'Stop'; "
               "Rename-Computer -NewName $env:NORU_NEW_COMPUTER_NAME -Force"};
    ps.extra_env = {{"NORU_NEW_COMPUTER_NAME", name}};
    const Checked first = run_checked(ps);
    if (first.ok) {
        if (reboot) start_reboot(o);
        return {true, {}};
    }
    // The interpreter puts in the current name; the new one is known to hold nothing but
    // letters, digits and hyphens.
    ProcessOptions wmic;
    wmic.args = {or_system(o.cmd, "cmd.exe")};
    // The outer quotes are the interpreter's (it drops the first and the last), the inner ones
    // the program path's.
    wmic.windows_command_tail =
        "/d /c \"\"" + or_system(o.wmic, "wbem\\WMIC.exe") +
        "\" computersystem where name=\"%COMPUTERNAME%\" call rename name=\"" + name + "\"\"";
    const Checked second = run_checked(wmic);
    if (second.ok) {
        if (reboot) start_reboot(o);
        return {true, {}};
    }
    return {false, "PowerShell lỗi: " + first.message + "; WMIC lỗi: " + second.message};
}

}  // namespace

bool is_domain_joined(const RenameOptions& o) {
    std::string output;
    int code = -1;
    if (!run_capture({powershell(o), "-NoProfile", "-Command",
                      "[bool](Get-WmiObject Win32_ComputerSystem).PartOfDomain"},
                     &output, &code, kToolTimeoutMs))
        return false;
    return lower(trimmed(output)) == "true";
}

RenameOutcome run_powershell_elevated_and_wait(const std::string& script,
                                               const std::string& result_file, int time_limit_s,
                                               const RenameOptions& o) {
    try {
        make_dirs(parent_of(result_file));
        // The script stands in double quotes on PowerShell's command line.
        if (script.find('"') != std::string::npos) return {false, "script holds a double quote"};
        const std::wstring params =
            win::widen("-NoProfile -ExecutionPolicy Bypass -Command \"" + script + "\"");
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(
            nullptr, L"runas",
            win::widen(or_system(o.elevated_powershell, "WindowsPowerShell\\v1.0\\powershell.exe"))
                .c_str(),
            params.c_str(), nullptr, SW_SHOWNORMAL));
        if (SUCCEEDED(com)) CoUninitialize();
        if (rc <= 32) return {false, "Không thể bật PowerShell elevated (ShellExecute thất bại)."};
        for (int i = 0; i < time_limit_s; ++i) {
            Sleep(1000);
            if (!exists(result_file)) continue;
            // Still being written, or not readable yet: again a second later.
            auto text = read_whole(result_file);
            if (!text) continue;
            if (auto r = parse_rename_result(*text)) return *r;
        }
        return {false, "Hết thời gian đợi phản hồi elevated script."};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

RenameOutcome rename_computer_system(const std::string& name, bool reboot, const RenameOptions& o) {
    if (!valid_computer_name(name)) return {false, "invalid computer name: '" + name + "'"};
    if (is_domain_joined(o)) return {false, "Máy đã join DOMAIN – cần domain admin để đổi tên."};
    if (running_as_admin(o)) return rename_as_admin(name, reboot, o);

    const std::string dir =
        o.result_dir.empty() ? path_join(executable_dir(), "rename") : o.result_dir;
    const std::string file =
        path_join(dir, "rename_result_" + std::to_string(unix_now(o)) + ".json");
    // A file of that name left from before must not be taken for this run's answer.
    DeleteFileW(win::widen(file).c_str());
    return run_powershell_elevated_and_wait(elevated_rename_script(name, file, reboot), file,
                                            o.elevated_time_limit_s, o);
}

}  // namespace noru::platform
