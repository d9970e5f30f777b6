#pragma once
// Shared by the Win32 implementation files: UTF-8 at the platform boundary, UTF-16 towards
// the W functions, and the polite stop of another process.

#include <windows.h>

#include <string>

namespace noru::platform::win {

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string narrow(const wchar_t* w, size_t len) {
    if (!w || len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::string narrow(const std::wstring& w) {
    return narrow(w.data(), w.size());
}

// The system's text for an error code, without the trailing line break.
inline std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
        text = narrow(buf, n);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

inline void set_err(std::string* err, const std::string& what, DWORD code) {
    if (err) *err = what + ": " + error_text(code);
}

// Posts WM_CLOSE to every visible top-level window of `pid`, as closing it by hand would;
// returns how many there were. Hidden helper windows (IME, message sinks) are left alone.
inline int close_windows_of(DWORD pid) {
    struct Ctx {
        DWORD pid;
        int found;
    } ctx{pid, 0};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == c->pid && GetWindow(w, GW_OWNER) == nullptr && IsWindowVisible(w)) {
                PostMessageW(w, WM_CLOSE, 0, 0);
                ++c->found;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

}  // namespace noru::platform::win
