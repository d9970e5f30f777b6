// noru_hook_probe: another program's view of the keyboard and the mouse. Its low-level hooks
// go in before the agent's, and the newest hook runs first, so it sees only the input that
// the agent's hooks let through. A window of its own keeps the X server's pointer events
// flowing into Wine. Prints "READY", then "MOUSE x y" or "KEY vk" for each event it sees.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK on_key(int code, WPARAM wp, LPARAM lp) {
    if (code >= 0) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
        std::printf("KEY %lu %s\n", static_cast<unsigned long>(k->vkCode),
                    wp == WM_KEYUP || wp == WM_SYSKEYUP ? "up" : "down");
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK on_mouse(int code, WPARAM wp, LPARAM lp) {
    if (code >= 0 && wp == WM_MOUSEMOVE) {
        const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
        std::printf("MOUSE %ld %ld\n", static_cast<long>(m->pt.x), static_cast<long>(m->pt.y));
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

int main() {
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = self;
    wc.lpszClassName = L"NoruHookProbe";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (!RegisterClassW(&wc)) return 1;
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"hook probe", WS_POPUP | WS_VISIBLE, 0, 0, 400,
                             300, nullptr, nullptr, self, nullptr);
    HHOOK k = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, self, 0);
    HHOOK m = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, self, 0);
    if (!w || !k || !m) {
        std::printf("FAILED %lu\n", GetLastError());
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(k);
    UnhookWindowsHookEx(m);
    return 0;
}
