#include "platform/shell_folders.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "win_text.h"

namespace noru::platform {

namespace {

// Spelled out here so that the platform library needs no import library for them.
const CLSID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidShellLinkW = {
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

void set_hr(std::string* err, const std::string& what, HRESULT hr) {
    if (err) *err = what + ": " + win::error_text(static_cast<DWORD>(hr));
}

}  // namespace

std::string shell_folder_path(ShellFolder folder) {
    wchar_t buf[MAX_PATH] = {};
    HRESULT hr =
        SHGetFolderPathW(nullptr, static_cast<int>(folder), nullptr, SHGFP_TYPE_CURRENT, buf);
    if (FAILED(hr)) return {};
    return win::narrow(buf, wcslen(buf));
}

bool shell_execute_elevated(const std::string& program, const std::string& params,
                            std::string* err) {
    std::wstring wprog = win::widen(program);
    std::wstring wparams = win::widen(params);
    HINSTANCE r =
        ShellExecuteW(nullptr, L"runas", wprog.c_str(), wparams.empty() ? nullptr : wparams.c_str(),
                      nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success; the rest are the old error codes.
    if (reinterpret_cast<INT_PTR>(r) > 32) return true;
    win::set_err(err, "runas " + program, GetLastError());
    return false;
}

bool create_shortcut(const std::string& path, const Shortcut& link, std::string* err) {
    // A thread that already chose the multi-threaded apartment keeps it; the shell link works
    // there.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool uninit = SUCCEEDED(init);
    bool ok = false;
    IShellLinkW* sl = nullptr;
    HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                  reinterpret_cast<void**>(&sl));
    if (FAILED(hr)) {
        set_hr(err, "IShellLink", hr);
    } else {
        sl->SetPath(win::widen(link.target).c_str());
        if (!link.arguments.empty()) sl->SetArguments(win::widen(link.arguments).c_str());
        if (!link.working_dir.empty())
            sl->SetWorkingDirectory(win::widen(link.working_dir).c_str());
        if (!link.icon.empty()) sl->SetIconLocation(win::widen(link.icon).c_str(), 0);
        if (!link.description.empty()) sl->SetDescription(win::widen(link.description).c_str());
        IPersistFile* pf = nullptr;
        hr = sl->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&pf));
        if (FAILED(hr)) {
            set_hr(err, "IPersistFile", hr);
        } else {
            hr = pf->Save(win::widen(path).c_str(), TRUE);
            if (FAILED(hr))
                set_hr(err, "save " + path, hr);
            else
                ok = true;
            pf->Release();
        }
        sl->Release();
    }
    if (uninit) CoUninitialize();
    return ok;
}

bool copy_file_keep_times(const std::string& source, const std::string& target, std::string* err) {
    // CopyFileW carries the last-write time and the attributes over.
    if (CopyFileW(win::widen(source).c_str(), win::widen(target).c_str(), FALSE)) return true;
    win::set_err(err, target, GetLastError());
    return false;
}

}  // namespace noru::platform
