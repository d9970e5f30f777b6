#include "platform/shell_folders.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/process.h"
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

bool start_as_desktop_user(const std::string& program, const std::string& working_dir,
                           std::string* err) {
    auto fail = [&](const std::string& what, DWORD code) {
        if (err) *err = what + (code ? ": " + win::error_text(code) : std::string());
        return false;
    };
    HWND shell = GetShellWindow();
    if (!shell) {
        // Session 0 is the services' (a deployment tool running as SYSTEM): no user to start
        // it for. Any other session without a shell window (no Explorer running, Wine) gets it
        // with this process's own token.
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0)
            return fail("no desktop session to start it in", 0);
        ProcessOptions o;
        o.args = {program};
        o.working_dir = working_dir;
        o.in = o.out = o.err = Stdio::null();
        return Process::start(o, err) != nullptr;
    }
    DWORD shell_pid = 0;
    GetWindowThreadProcessId(shell, &shell_pid);
    HANDLE proc = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid);
    if (!proc) return fail("the shell's process", GetLastError());
    HANDLE token = nullptr, primary = nullptr;
    const BOOL opened = OpenProcessToken(proc, TOKEN_DUPLICATE, &token);
    CloseHandle(proc);
    if (!opened) return fail("the shell's token", GetLastError());
    const BOOL duplicated =
        DuplicateTokenEx(token,
                         TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                             TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                         nullptr, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(token);
    if (!duplicated) return fail("the shell's token", GetLastError());
    std::wstring exe = win::widen(program);
    std::wstring line = L"\"" + exe + L"\"";
    std::wstring dir = win::widen(working_dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessWithTokenW(primary, 0, exe.c_str(), line.data(),
                                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                            dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    const DWORD code = GetLastError();
    CloseHandle(primary);
    if (!ok) return fail("CreateProcessWithTokenW " + program, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace noru::platform
