#include "platform/desktop.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "../common_detail.h"
#include "win_text.h"

namespace noru::platform {

bool open_with_default_handler(const std::string& target, std::string* err) {
    if (target.empty()) {
        if (err) *err = "nothing to open";
        return false;
    }
    std::wstring w = win::widen(target);
    // Some handlers are shell extensions that need COM on the calling thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The target is one operand, never parsed as a command line; success is a value above 32.
    SetLastError(0);
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (rc > 32) return true;
    if (err) *err = "open " + target + ": " + win::error_text(code ? code : static_cast<DWORD>(rc));
    return false;
}

bool open_url_in_browser(const std::string& url, std::string* err) {
    return detail::browser_address_ok(url, err) && open_with_default_handler(url, err);
}

void message_box(const std::string& title, const std::string& text, MessageKind kind) {
    UINT icon = MB_ICONINFORMATION;
    if (kind == MessageKind::warning) icon = MB_ICONWARNING;
    if (kind == MessageKind::error) icon = MB_ICONERROR;
    MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
                MB_OK | icon | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace noru::platform
