#include "platform/system_info.h"

#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "win_text.h"

namespace noru::platform {

namespace {

std::string trim(std::string s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

std::string strip_trailing_separators(std::string s) {
    // Keep the separator of a drive root ("C:\").
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

std::optional<std::wstring> env_w(const std::wstring& name) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;  // not set (an empty value still needs 1 for its NUL)
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name.c_str(), v.data(), n);
    v.resize(n);
    return v;
}

}  // namespace

std::string computer_name() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n)) return {};
    return win::narrow(buf, n);
}

std::string login_name() {
    wchar_t buf[257];
    DWORD n = 257;
    if (!GetUserNameW(buf, &n) || n == 0) return {};
    return trim(win::narrow(buf, n - 1));  // n counts the NUL
}

// The Win32 block is what child processes receive, so it is the one read here.
std::optional<std::string> env_get(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto v = env_w(win::widen(name));
    if (!v) return std::nullopt;
    return win::narrow(*v);
}

bool env_set(const std::string& name, const std::string& value, bool overwrite) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    std::wstring wname = win::widen(name);
    if (!overwrite && env_w(wname)) return true;
    std::wstring wvalue = win::widen(value);
    // The C runtime keeps its own copy (getenv); set it first, then the Win32 block, which
    // has the last word: the runtime drops a variable given an empty value, Win32 keeps it.
    std::wstring entry = wname + L"=" + wvalue;
    _wputenv(entry.c_str());
    return SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()) != 0;
}

bool env_unset(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    std::wstring wname = win::widen(name);
    // "NAME=" removes it from the runtime's copy; a null value from the Win32 block.
    std::wstring entry = wname + L"=";
    _wputenv(entry.c_str());
    return SetEnvironmentVariableW(wname.c_str(), nullptr) != 0 ||
           GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

void console_utf8() {
    SetConsoleOutputCP(CP_UTF8);
}

std::string system_program(const std::string& relative) {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    const std::string dir =
        n > 0 && n <= MAX_PATH ? win::narrow(buf, n) : std::string("C:\\Windows\\System32");
    return path_join(dir, relative);
}

namespace {
// A standard handle that leads somewhere: a file, a pipe or a console.
bool std_handle_usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    return GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

std::string route_gui_output(const std::string& fallback_log) {
    if (std_handle_usable(STD_OUTPUT_HANDLE)) {
        // The error stream follows the output when only the output was given.
        if (!std_handle_usable(STD_ERROR_HANDLE)) {
            SetStdHandle(STD_ERROR_HANDLE, GetStdHandle(STD_OUTPUT_HANDLE));
            _dup2(_fileno(stdout), _fileno(stderr));
        }
        return "inherited";
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* f = nullptr;
        if (_wfreopen_s(&f, L"CONOUT$", L"w", stdout) == 0 &&
            _wfreopen_s(&f, L"CONOUT$", L"w", stderr) == 0) {
            SetConsoleOutputCP(CP_UTF8);
            return "console";
        }
    }
    if (fallback_log.empty()) return "none";
    FILE* f = nullptr;
    const std::wstring path = win::widen(fallback_log);
    // Binary: the diagnostics are UTF-8 lines already, and "\n" stays "\n" as in the capture.
    if (_wfreopen_s(&f, path.c_str(), L"ab", stdout) != 0) return "none";
    _dup2(_fileno(stdout), _fileno(stderr));
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return "file";
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

std::string temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    return strip_trailing_separators(win::narrow(buf, n));
}

std::string home_dir() {
    if (auto v = env_w(L"USERPROFILE"); v && !v->empty()) return win::narrow(*v);
    HANDLE token = nullptr;
    std::string out;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        wchar_t buf[MAX_PATH];
        DWORD n = MAX_PATH;
        if (GetUserProfileDirectoryW(token, buf, &n)) out = win::narrow(buf, wcslen(buf));
        CloseHandle(token);
    }
    return out;
}

std::string local_appdata_dir() {
    if (auto v = env_w(L"LOCALAPPDATA"); v && !v->empty()) return win::narrow(*v);
    return home_dir();
}

// The record and configuration folders fall back to the home's AppData\Local (the profile
// folder alone falls back to the home itself).
std::string config_home() {
    if (auto v = env_w(L"LOCALAPPDATA"); v && !v->empty()) return win::narrow(*v);
    return path_join(home_dir(), "AppData\\Local");
}
std::string data_home() {
    return config_home();
}

std::string executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return win::narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto p = std::filesystem::u8path(path);
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

bool atomic_replace(const std::string& source, const std::string& target, std::string* err) {
    if (MoveFileExW(win::widen(source).c_str(), win::widen(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    win::set_err(err, "replace " + target, GetLastError());
    return false;
}

bool is_admin() {
    return IsUserAnAdmin() != FALSE;
}

}  // namespace noru::platform
