#include "platform/thread_name.h"

#include <windows.h>

#include "win_text.h"

namespace noru::platform {

void set_current_thread_name(const std::string& name) {
    // Looked up at run time: older systems lack it.
    using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const Fn fn = [] {
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        return k ? reinterpret_cast<Fn>(
                       reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")))
                 : nullptr;
    }();
    if (fn) fn(GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace noru::platform
