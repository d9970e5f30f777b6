// The lock screen on Windows (under Wine's X11 driver on an X server of its own): the cover
// is a topmost window over the whole screen, refuses the close commands of the system
// (WM_SYSCOMMAND/SC_CLOSE as Alt+F4 sends it, WM_CLOSE) while locked, and comes back above
// another topmost window.
#include "restrictions/lock_screen.h"

#include <windows.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "platform/input_lock.h"
#include "support/test_util.h"
#include "support/widget_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    return test::pump_until(cond, static_cast<int>(timeout.count()));
}

void spin_for(std::chrono::milliseconds t) {
    test::pump(static_cast<int>(t.count()));
}

HWND hwnd_of(ScreenOverlay* o) {
    return reinterpret_cast<HWND>(o->winId());
}

bool is_topmost(HWND w) {
    return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// Whether `upper` comes before `lower` in the system's z-order of top-level windows.
bool above(HWND upper, HWND lower) {
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == upper) return true;
        if (w == lower) return false;
    }
    return false;
}

// Counts the close requests Qt hands to a widget.
class CloseCounter : public QObject {
  public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) ++closes;
        return false;
    }
};

// A plain Win32 window of another "program" that puts itself above everything.
class RivalWindow {
  public:
    RivalWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NoruLockRival";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST, L"NoruLockRival", L"rival", WS_POPUP | WS_VISIBLE, 0,
                                0, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~RivalWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }
    void raise() const {
        SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    }

  private:
    HWND hwnd_ = nullptr;
};

class LockScreenWin : public ::testing::Test {
  protected:
    void SetUp() override {
        icon_path_ = QString::fromStdString(dir_.file("lock_screen.png"));
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(QColor(255, 0, 0));
        img.save(icon_path_, "PNG");
        LockOverlayManager::instance()->set_icon_path(icon_path_);
        ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    }
    void TearDown() override {
        LockOverlayManager::instance()->unlock();
        spin_for(50ms);
    }
    ScreenOverlay* lock_and_wait() {
        LockOverlayManager::instance()->lock();
        EXPECT_TRUE(spin_until(
            [] {
                auto v = LockOverlayManager::instance()->overlays();
                return !v.isEmpty() && v.first()->isVisible() &&
                       IsWindowVisible(hwnd_of(v.first()));
            },
            3000ms));
        spin_for(300ms);  // painted and raised
        return LockOverlayManager::instance()->overlays().value(0);
    }

    test::TempDir dir_;
    QString icon_path_;
};

TEST_F(LockScreenWin, CoverIsATopmostWindowOverTheWholeScreen) {
    ScreenOverlay* o = lock_and_wait();
    ASSERT_NE(o, nullptr);
    const HWND w = hwnd_of(o);
    EXPECT_TRUE(is_topmost(w));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(w, &r));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), screen);
}

TEST_F(LockScreenWin, TheShellKeysHookLivesExactlyWhileLocked) {
    EXPECT_FALSE(platform::shell_keys_status().holding);
    ASSERT_NE(lock_and_wait(), nullptr);
    EXPECT_TRUE(spin_until([] { return platform::shell_keys_status().holding; }, 3000ms));
    const unsigned started = platform::shell_keys_status().workers_started;
    LockOverlayManager::instance()->lock();  // again: no second guard
    EXPECT_EQ(started, platform::shell_keys_status().workers_started);
    LockOverlayManager::instance()->unlock();
    EXPECT_FALSE(platform::shell_keys_status().holding) << "the keys must be free at unlock";
    EXPECT_FALSE(platform::shell_keys_status().on);
}

TEST_F(LockScreenWin, SystemCloseCommandsAreRefusedWhileLocked) {
    struct Way {
        const char* name;
        UINT message;
        WPARAM wparam;
        int closes;  // close requests that reach the widget (and are refused there)
    };
    const Way ways[] = {
        // Swallowed as a native message: it never becomes a close request.
        {"Alt+F4 (WM_SYSCOMMAND SC_CLOSE)", WM_SYSCOMMAND, SC_CLOSE, 0},
        {"the system menu's close with its flag bits", WM_SYSCOMMAND, SC_CLOSE | 0x2, 0},
        {"WM_CLOSE", WM_CLOSE, 0, 1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ScreenOverlay* o = lock_and_wait();
        ASSERT_NE(o, nullptr);
        CloseCounter counter;
        o->installEventFilter(&counter);
        SendMessageW(hwnd_of(o), way.message, way.wparam, 0);
        spin_for(200ms);
        o->removeEventFilter(&counter);
        EXPECT_EQ(counter.closes, way.closes);
        EXPECT_TRUE(o->isVisible());
        EXPECT_TRUE(IsWindowVisible(hwnd_of(o)));
        EXPECT_EQ(LockOverlayManager::instance()->overlays().value(0), o) << "not deleted";
    }
    // Unlocked, a cover shown again closes on Alt+F4 like any window.
    LockOverlayManager::instance()->unlock();
    ScreenOverlay* o = LockOverlayManager::instance()->overlays().value(0);
    ASSERT_NE(o, nullptr);
    o->show();
    spin_for(100ms);
    SendMessageW(hwnd_of(o), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(spin_until([&] { return !o->isVisible(); }, 2000ms));
}

TEST_F(LockScreenWin, ComesBackAboveAnotherTopmostWindow) {
    RivalWindow rival;
    ASSERT_NE(rival.hwnd(), nullptr) << GetLastError();
    ScreenOverlay* o = lock_and_wait();
    ASSERT_NE(o, nullptr);
    const HWND cover = hwnd_of(o);
    EXPECT_TRUE(above(cover, rival.hwnd()));
    spin_for(1200ms);  // past the extra steps of the first second: only the timer is left

    rival.raise();
    ASSERT_TRUE(above(rival.hwnd(), cover));
    EXPECT_TRUE(spin_until([&] { return above(cover, rival.hwnd()); }, 2000ms))
        << "the cover did not come back on top";
}

}  // namespace
}  // namespace noru
