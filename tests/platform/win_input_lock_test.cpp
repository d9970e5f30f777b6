// The Windows input lock's hooks and the window steps, on the real Win32 API (Wine in CI).
#include "platform/input_lock.h"
#include "platform/window_steps.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/test_util.h"

namespace noru::platform {
namespace {

using namespace std::chrono_literals;

bool holding() {
    return input_lock_status().holding;
}

// Low-level hooks installed before the lock's: the newest hook runs first, so these see only
// what the lock lets through.
class Observer {
  public:
    Observer() {
        thread_ = std::thread([this] { run(); });
        test::wait_until([this] { return ready_.load(); }, 3000ms);
    }
    ~Observer() {
        PostThreadMessageW(tid_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool installed() const { return installed_; }
    int keys(DWORD vk) const { return vk == last_vk_ ? key_count_.load() : 0; }
    int key_events() const { return key_count_; }
    // Events (down and up) of one virtual key.
    int events_of(DWORD vk) const { return vk < 256 ? per_vk_[vk].load() : 0; }
    int mouse_events() const { return mouse_count_; }
    void reset() {
        for (auto& n : per_vk_) n = 0;
        key_count_ = 0;
        mouse_count_ = 0;
    }

  private:
    static Observer* self;
    static LRESULT CALLBACK kb(int code, WPARAM wp, LPARAM lp) {
        if (code >= 0) {
            const DWORD vk = reinterpret_cast<KBDLLHOOKSTRUCT*>(lp)->vkCode;
            self->last_vk_ = vk;
            if (vk < 256) ++self->per_vk_[vk];
            ++self->key_count_;
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }
    static LRESULT CALLBACK ms(int code, WPARAM wp, LPARAM lp) {
        if (code >= 0) ++self->mouse_count_;
        return CallNextHookEx(nullptr, code, wp, lp);
    }
    void run() {
        self = this;
        tid_ = GetCurrentThreadId();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
        HHOOK k = SetWindowsHookExW(WH_KEYBOARD_LL, kb, GetModuleHandleW(nullptr), 0);
        HHOOK m = SetWindowsHookExW(WH_MOUSE_LL, ms, GetModuleHandleW(nullptr), 0);
        installed_ = k && m;
        ready_ = true;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        if (k) UnhookWindowsHookEx(k);
        if (m) UnhookWindowsHookEx(m);
    }

    std::thread thread_;
    DWORD tid_ = 0;
    std::atomic<bool> ready_{false};
    bool installed_ = false;
    std::atomic<DWORD> last_vk_{0};
    std::atomic<int> key_count_{0};
    std::atomic<int> mouse_count_{0};
    std::atomic<int> per_vk_[256] = {};
};
Observer* Observer::self = nullptr;

void send_key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

void tap_key(WORD vk) {
    send_key(vk, false);
    send_key(vk, true);
}

void mouse_button(DWORD flag) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    SendInput(1, &in, sizeof in);
}

void move_mouse() {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = 5;
    in.mi.dy = 5;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof in);
}

class WinInputLock : public ::testing::Test {
  protected:
    void TearDown() override { input_unlock(); }
};

TEST_F(WinInputLock, HooksSwallowEverythingUntilUnlock) {
    Observer obs;
    ASSERT_TRUE(obs.installed());
    tap_key('A');
    move_mouse();
    if (!test::wait_until([&] { return obs.key_events() >= 2 && obs.mouse_events() >= 1; }, 2000ms))
        GTEST_SKIP() << "this system does not pass synthetic input through low-level hooks";

    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    obs.reset();
    for (WORD vk : {WORD('A'), WORD(VK_TAB), WORD(VK_ESCAPE), WORD(VK_LWIN), WORD(VK_MENU)})
        tap_key(vk);
    move_mouse();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(obs.key_events(), 0);
    EXPECT_EQ(obs.mouse_events(), 0);

    input_unlock();
    EXPECT_FALSE(holding());
    obs.reset();
    tap_key('A');
    move_mouse();
    EXPECT_TRUE(
        test::wait_until([&] { return obs.key_events() >= 2 && obs.mouse_events() >= 1; }, 2000ms));
}

TEST_F(WinInputLock, ReleaseChordEndsTheLockAndIsSwallowed) {
    Observer obs;
    ASSERT_TRUE(obs.installed());
    tap_key('B');
    if (!test::wait_until([&] { return obs.key_events() >= 2; }, 2000ms))
        GTEST_SKIP() << "this system does not pass synthetic input through low-level hooks";

    ASSERT_TRUE(input_lock(0, 'k'));  // any case
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    obs.reset();
    // The letter alone, or with only two of the modifiers, does nothing.
    tap_key('K');
    send_key(VK_CONTROL, false);
    send_key(VK_MENU, false);
    tap_key('K');
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(input_lock_status().locked);

    send_key(VK_SHIFT, false);
    send_key('K', false);
    EXPECT_TRUE(test::wait_until([] { return !input_lock_status().locked; }, 2000ms));
    EXPECT_EQ(obs.key_events(), 0) << "the chord's keys must not reach other programs";
    send_key('K', true);
    send_key(VK_SHIFT, true);
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, true);
}

TEST_F(WinInputLock, KeysHeldBeforeTheLockAreReleasedThroughIt) {
    Observer obs;
    ASSERT_TRUE(obs.installed());
    send_key('C', false);  // held when the lock begins
    mouse_button(MOUSEEVENTF_RIGHTDOWN);
    if (!test::wait_until([&] { return obs.events_of('C') >= 1 && obs.mouse_events() >= 1; },
                          2000ms))
        GTEST_SKIP() << "this system does not pass synthetic input through low-level hooks";
    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    obs.reset();
    send_key('D', true);  // never pressed: its key-up is swallowed
    send_key('C', true);  // pressed before: its key-up passes, once
    ASSERT_TRUE(test::wait_until([&] { return obs.events_of('C') >= 1; }, 2000ms))
        << "the key-up of a key held before the lock must pass";
    tap_key('C');  // pressed during the lock: swallowed, both ways
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(obs.events_of('C'), 1);
    EXPECT_EQ(obs.events_of('D'), 0);
    // The same for a mouse button: its button-up passes, nothing else of the mouse does.
    mouse_button(MOUSEEVENTF_LEFTUP);  // never pressed
    move_mouse();
    mouse_button(MOUSEEVENTF_RIGHTUP);
    EXPECT_TRUE(test::wait_until([&] { return obs.mouse_events() >= 1; }, 2000ms))
        << "the button-up of a button held before the lock must pass";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(obs.mouse_events(), 1);
}

TEST_F(WinInputLock, HooksArePutInAgainWhileLocked) {
    ASSERT_TRUE(input_lock(0, 'L'));
    ASSERT_TRUE(test::wait_until(holding, 3000ms));
    // A hook put in after the lock's runs first and sees everything, until the lock puts its
    // own in again in front of it.
    Observer late;
    ASSERT_TRUE(late.installed());
    const unsigned before = input_lock_reinstalls();
    ASSERT_TRUE(test::wait_until([&] { return input_lock_reinstalls() > before; }, 5000ms))
        << "the lock's hooks were not put in again";
    EXPECT_TRUE(holding());
    late.reset();
    tap_key('E');
    move_mouse();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(late.key_events(), 0);
    EXPECT_EQ(late.mouse_events(), 0);
}

TEST(WinShellKeys, TheShellsKeysAreSwallowedWhileTheScreenIsLocked) {
    Observer obs;
    ASSERT_TRUE(obs.installed());
    tap_key('A');
    if (!test::wait_until([&] { return obs.key_events() >= 2; }, 2000ms))
        GTEST_SKIP() << "this system does not pass synthetic input through low-level hooks";

    ASSERT_TRUE(shell_keys_block(true));
    ASSERT_TRUE(test::wait_until([] { return shell_keys_status().holding; }, 3000ms));
    obs.reset();
    tap_key(VK_LWIN);
    tap_key(VK_RWIN);
    send_key(VK_MENU, false);  // Alt+Tab, Alt+Esc
    tap_key(VK_TAB);
    tap_key(VK_ESCAPE);
    send_key(VK_MENU, true);
    send_key(VK_CONTROL, false);  // Ctrl+Esc, Ctrl+Shift+Esc
    tap_key(VK_ESCAPE);
    send_key(VK_SHIFT, false);
    tap_key(VK_ESCAPE);
    send_key(VK_SHIFT, true);
    send_key(VK_CONTROL, true);
    tap_key('A');  // ordinary keys still reach the cover
    tap_key(VK_TAB);
    ASSERT_TRUE(test::wait_until(
        [&] { return obs.events_of('A') >= 2 && obs.events_of(VK_TAB) >= 2; }, 2000ms));
    EXPECT_EQ(obs.events_of(VK_LWIN), 0);
    EXPECT_EQ(obs.events_of(VK_RWIN), 0);
    EXPECT_EQ(obs.events_of(VK_ESCAPE), 0);
    EXPECT_EQ(obs.events_of(VK_TAB), 2) << "only the plain Tab passes";
    EXPECT_GE(obs.events_of(VK_MENU) + obs.events_of(VK_LMENU), 2) << "Alt itself passes";

    ASSERT_TRUE(shell_keys_block(false));
    EXPECT_FALSE(shell_keys_status().holding);
    obs.reset();
    tap_key(VK_LWIN);
    EXPECT_TRUE(test::wait_until([&] { return obs.events_of(VK_LWIN) >= 2; }, 2000ms))
        << "unlocking frees the Windows key";
}

// A window of this process that the steps can find.
class TestWindow {
  public:
    explicit TestWindow(const std::wstring& title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NoruStepsTest";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10,
                                200, 150, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~TestWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

  private:
    HWND hwnd_ = nullptr;
};

TEST(WindowSteps, FindShowAndTopmost) {
    ASSERT_TRUE(window_steps_supported());
    const std::string title = "View_stream steps " + std::to_string(GetCurrentProcessId());
    TestWindow w(std::wstring(title.begin(), title.end()));
    if (!w.hwnd()) GTEST_SKIP() << "no windows here: error " << GetLastError();
    const auto handle = reinterpret_cast<NativeWindow>(w.hwnd());

    struct Case {
        std::string part;
        std::uint32_t pid;
        bool found;
    };
    const std::uint32_t me = GetCurrentProcessId();
    for (const Case& c : {Case{"View_stream", 0, true}, Case{"View_stream", me, true},
                          Case{"View_stream", me + 1, false}, Case{"view_stream", me, false},
                          Case{title, me, true}}) {
        SCOPED_TRACE(c.part + " pid " + std::to_string(c.pid));
        auto found = find_windows_by_title(c.part, c.pid);
        bool has = false;
        for (auto h : found) has |= h == handle;
        EXPECT_EQ(has, c.found);
    }

    bool listed = false;
    for (const auto& t : top_level_windows())
        if (t.handle == handle) {
            listed = true;
            EXPECT_EQ(t.title, title);
            EXPECT_EQ(t.pid, me);
            EXPECT_FALSE(t.visible);
        }
    EXPECT_TRUE(listed);

    EXPECT_TRUE(show_window(handle, ShowMode::show_maximized));
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
    EXPECT_TRUE(IsZoomed(w.hwnd()));
    EXPECT_TRUE(show_window(handle, ShowMode::normal));
    EXPECT_FALSE(IsZoomed(w.hwnd()));

    std::string err;
    EXPECT_TRUE(set_topmost(handle, true, &err)) << err;
    EXPECT_NE(GetWindowLongW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    EXPECT_FALSE(show_window(0, ShowMode::show));
    EXPECT_FALSE(set_topmost(0, false, &err));
    EXPECT_NE(err.find("[WinError "), std::string::npos) << err;
}

TEST(WindowSteps, CloseCommandIsRecognised) {
    struct Case {
        UINT message;
        WPARAM wparam;
        bool close;
    };
    for (const Case& c :
         {Case{WM_SYSCOMMAND, SC_CLOSE, true}, Case{WM_SYSCOMMAND, SC_CLOSE | 0x2, true},
          Case{WM_SYSCOMMAND, SC_MINIMIZE, false}, Case{WM_CLOSE, 0, false},
          Case{WM_KEYDOWN, SC_CLOSE, false}}) {
        MSG m{};
        m.message = c.message;
        m.wParam = c.wparam;
        EXPECT_EQ(is_close_command(&m), c.close) << c.message << " " << c.wparam;
    }
    EXPECT_FALSE(is_close_command(nullptr));
}

}  // namespace
}  // namespace noru::platform
