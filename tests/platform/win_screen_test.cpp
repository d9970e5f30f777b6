// GDI capture of the primary screen and SendInput, on the real Win32 API (Wine in CI).
#include "platform/input_synth.h"
#include "platform/screen_capture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace noru::platform {
namespace {

using namespace std::chrono_literals;

TEST(WinScreen, CapturesThePrimaryScreenAsBgrxAndSeesAWindowOnIt) {
    ScreenCapturer cap;
    int w = 0, h = 0;
    std::string err;
    ASSERT_TRUE(cap.primary_size(&w, &h, &err)) << err;
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 200);

    // A borderless, topmost window painted in a colour that no desktop uses.
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x9a, 0xe4));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush;
    wc.lpszClassName = L"NoruCaptureProbe";
    RegisterClassW(&wc);
    HWND win = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"probe",
                               WS_POPUP | WS_VISIBLE, 40, 60, 120, 80, nullptr, nullptr,
                               wc.hInstance, nullptr);
    ASSERT_NE(win, nullptr);
    UpdateWindow(win);
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(10ms);
    }

    ScreenImage img;
    ASSERT_TRUE(cap.capture(img, &err)) << err;
    EXPECT_STREQ(cap.method(), "gdi");
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ASSERT_EQ(img.stride, w * 4);
    const uint8_t* p = img.row(100) + 100 * 4;  // inside the window
    EXPECT_EQ(p[0], 0xe4);                      // B
    EXPECT_EQ(p[1], 0x9a);                      // G
    EXPECT_EQ(p[2], 0x12);                      // R

    // The same buffer serves the next capture.
    ASSERT_TRUE(cap.capture(img, &err)) << err;
    EXPECT_EQ(img.row(100)[100 * 4 + 2], 0x12);
    DestroyWindow(win);
    DeleteObject(brush);
}

TEST(WinScreen, SendInputMovesThePointerToPrimaryScreenPixels) {
    struct {
        int x, y;
    } cases[] = {{100, 200}, {0, 0}, {GetSystemMetrics(SM_CXSCREEN) - 1, 5}, {333, 444}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::string err;
        ASSERT_TRUE(mouse_move(c.x, c.y, &err)) << err;
        POINT pt{-1, -1};
        for (int i = 0; i < 100; ++i) {
            GetCursorPos(&pt);
            if (pt.x == c.x && pt.y == c.y) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(pt.x, c.x);
        EXPECT_EQ(pt.y, c.y);
    }
}

TEST(WinScreen, KeysReachTheFocusedWindow) {
    WNDCLASSW wc{};
    static std::wstring typed;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_CHAR) typed.push_back(static_cast<wchar_t>(wp));
        return DefWindowProcW(h, m, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NoruKeyProbe";
    RegisterClassW(&wc);
    HWND win = CreateWindowExW(0, wc.lpszClassName, L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                               100, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(win, nullptr);
    SetForegroundWindow(win);
    SetFocus(win);
    std::string err;
    ASSERT_TRUE(key("a", KeyAction::press, &err)) << err;
    ASSERT_TRUE(key("A", KeyAction::press, &err)) << err;
    ASSERT_TRUE(key("enter", KeyAction::press, &err)) << err;
    ASSERT_TRUE(key("Tab", KeyAction::press, &err)) << err;  // key names match in any case
    // Letters that no key of the layout gives arrive as themselves (KEYEVENTF_UNICODE), also
    // as a down/up pair and beyond the Basic Multilingual Plane.
    ASSERT_TRUE(key("\xe1\xbb\x87", KeyAction::press, &err)) << err;  // U+1EC7
    ASSERT_TRUE(key("\xc4\x83", KeyAction::down, &err)) << err;       // U+0103
    ASSERT_TRUE(key("\xc4\x83", KeyAction::up, &err)) << err;
    ASSERT_TRUE(key("\xf0\x9f\x98\x80", KeyAction::press, &err)) << err;  // U+1F600
    EXPECT_FALSE(key("nosuchkey", KeyAction::press, &err));
    EXPECT_EQ(err.rfind("unknown key", 0), 0u);
    MSG msg;
    for (int i = 0; i < 100 && typed.size() < 8; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(typed, L"aA\r\t\x1ec7\x0103\xd83d\xde00");
    DestroyWindow(win);
}

bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

template <typename F>
bool wait_for(F done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(WinScreen, HeldInputLetsGoOfWhatItStillHolds) {
    ASSERT_TRUE(mouse_move(300, 300));
    ASSERT_FALSE(down(VK_LBUTTON) || down(VK_SHIFT) || down(VK_CONTROL) || down('A'));
    {
        HeldInput held;
        std::string err;
        ASSERT_TRUE(held.mouse_button(MouseButton::left, true, &err)) << err;
        ASSERT_TRUE(held.key("shift", KeyAction::down, &err)) << err;
        ASSERT_TRUE(held.key("CTRL", KeyAction::down, &err)) << err;
        ASSERT_TRUE(held.key("a", KeyAction::down, &err)) << err;
        EXPECT_FALSE(held.key("nosuchkey", KeyAction::down, &err));
        EXPECT_TRUE(wait_for(
            [] { return down(VK_LBUTTON) && down(VK_SHIFT) && down(VK_CONTROL) && down('A'); }));
        // What was let go already is not held any more; the rest is.
        ASSERT_TRUE(held.key("Ctrl", KeyAction::up, &err)) << err;
        EXPECT_TRUE(wait_for([] { return !down(VK_CONTROL); }));
        EXPECT_TRUE(held.holding());
    }  // the controller is gone
    EXPECT_TRUE(wait_for([] {
        return !down(VK_LBUTTON) && !down(VK_SHIFT) && !down(VK_CONTROL) && !down('A');
    })) << "button "
        << down(VK_LBUTTON) << " shift " << down(VK_SHIFT) << " a " << down('A');

    // A click ends with the button up: nothing left to let go.
    HeldInput clicked;
    ASSERT_TRUE(clicked.mouse_button(MouseButton::left, true));
    ASSERT_TRUE(clicked.mouse_click(MouseButton::left));
    EXPECT_FALSE(clicked.holding());
}

}  // namespace
}  // namespace noru::platform
