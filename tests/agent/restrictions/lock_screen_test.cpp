// The lock screen on a real X server of its own (one 1920x1080 screen): layout arithmetic,
// what the screen shows, what gets through, closing, staying on top, and the log lines.
#include "restrictions/lock_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "x_client.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until `cond` holds or `timeout` passes. A real (blocking) loop, as
// in the agent: Qt hands its requests to the X server when the loop is about to wait.
bool spin_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        if (cond()) return true;
    }
    QCoreApplication::processEvents();
    return cond();
}

void spin_for(std::chrono::milliseconds t) {
    spin_until([] { return false; }, t);
}

LockOverlayManager* manager() {
    return LockOverlayManager::instance();
}

// A small picture of our own as the icon: opaque red, so that it is easy to find on screen.
class IconFixture {
  public:
    IconFixture() {
        path_ = QString::fromStdString(dir_.file("lock_screen.png"));
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(QColor(255, 0, 0));
        img.save(path_, "PNG");
    }
    QString path() const { return path_; }
    std::string dir_file(const std::string& name) const { return dir_.file(name); }

  private:
    test::TempDir dir_;
    QString path_;
};

class LockScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        manager()->set_icon_path(icon_.path());
        ASSERT_EQ(QGuiApplication::screens().size(), 1);
    }
    void TearDown() override {
        manager()->unlock();
        spin_for(50ms);
    }
    // Locks with Qt's screens and waits until every cover is up.
    void lock_and_wait() {
        manager()->lock();
        ASSERT_TRUE(spin_until(
            [] {
                auto v = manager()->overlays();
                for (auto* o : v)
                    if (!o->isVisible() || o->geometry() != o->screen_rect()) return false;
                return !v.isEmpty();
            },
            3000ms));
        spin_for(300ms);  // painted and raised
    }
    IconFixture icon_;
};

// Runs first in a fresh process (ctest runs each case on its own).
TEST_F(LockScreen, UnlockBeforeAnyLockOnlyLogs) {
    if (!manager()->overlays().isEmpty()) GTEST_SKIP() << "needs a process without a lock yet";
    testing::internal::CaptureStdout();
    manager()->unlock();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LockOverlay] unlock\n");
    EXPECT_TRUE(manager()->overlays().isEmpty());
}

TEST(LockScreenLayout, IconAndLabelFollowTheCoverSize) {
    struct Case {
        int w, h;
        int side;
        QPoint icon;  // for a square icon
        QRect label;
    };
    const Case cases[] = {
        {1920, 1080, 270, {825, 365}, {192, 639, 1536, 421}},
        {800, 600, 150, {325, 185}, {80, 339, 640, 241}},
        {100, 100, 48, {26, -14}, {10, 38, 80, 42}},  // raised to 48, not 25
        {20, 31, 48, {-14, -49}, {2, 3, 16, 8}},      // halves of negatives round down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(ScreenOverlay::icon_side(c.w, c.h), c.side);
        EXPECT_EQ(ScreenOverlay::icon_origin(QSize(c.side, c.side), c.w, c.h), c.icon);
        EXPECT_EQ(ScreenOverlay::label_rect(c.w, c.h), c.label);
    }
}

TEST_F(LockScreen, ScreenIsBlackExceptIconAndText) {
    test::XClient x;
    ASSERT_TRUE(x.ok());
    const QImage before = x.screenshot();
    ASSERT_EQ(before.pixel(5, 5) & 0xffffff, 0xffffffu) << "the test server's root is white";

    lock_and_wait();
    const QImage shot = x.screenshot();
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    const QRect icon(825, 365, 270, 270);
    const QRect label(192, 639, 1536, 421);
    int red = 0, light_text = 0, stray = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int xx = 0; xx < shot.width(); ++xx) {
            const QRgb p = shot.pixel(xx, y) & 0xffffff;
            if (icon.contains(xx, y)) {
                if (p == 0xff0000u) ++red;
            } else if (label.contains(xx, y)) {
                if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++light_text;
            } else if (p != 0) {
                ++stray;
            }
        }
    }
    EXPECT_EQ(stray, 0) << "non-black pixels outside the icon and the notice";
    EXPECT_GT(red, 270 * 270 * 9 / 10) << "the icon fills its square";
    EXPECT_GT(light_text, 500) << "the notice is written in white";

    manager()->unlock();
    spin_for(200ms);
    const QImage after = x.screenshot();
    EXPECT_EQ(after.pixel(5, 5) & 0xffffff, 0xffffffu) << "the cover is gone after unlock";
    EXPECT_EQ(after.pixel(960, 500) & 0xffffff, 0xffffffu);
}

TEST_F(LockScreen, ShowAndHideStates) {
    lock_and_wait();
    auto covers = manager()->overlays();
    ASSERT_EQ(covers.size(), 1);
    ScreenOverlay* o = covers[0];
    EXPECT_EQ(o->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(o->consuming_input());
    EXPECT_TRUE(o->keep_on_top_running());
    EXPECT_EQ(o->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(o->has_icon());
    EXPECT_EQ(o->label()->text(), ScreenOverlay::notice_text());
    EXPECT_EQ(o->label()->geometry(), QRect(192, 639, 1536, 421));

    manager()->unlock();
    EXPECT_FALSE(o->isVisible()) << "hidden before unlock returns";
    EXPECT_FALSE(o->consuming_input());
    EXPECT_FALSE(o->keep_on_top_running());
    EXPECT_NE(o->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(manager()->overlays(), covers) << "covers are kept for the next lock";

    lock_and_wait();
    EXPECT_EQ(manager()->overlays(), covers);
    EXPECT_TRUE(o->isVisible());
}

TEST_F(LockScreen, InputEventsAreSwallowedOnlyWhileLocked) {
    lock_and_wait();
    ScreenOverlay* o = manager()->overlays().value(0);
    ASSERT_NE(o, nullptr);
    const QEvent::Type input[] = {
        QEvent::MouseButtonPress,
        QEvent::MouseButtonRelease,
        QEvent::MouseButtonDblClick,
        QEvent::MouseMove,
        QEvent::Wheel,
        QEvent::KeyPress,
        QEvent::KeyRelease,
        QEvent::Shortcut,
        QEvent::ShortcutOverride,
        QEvent::ContextMenu,
        QEvent::TouchBegin,
        QEvent::TouchUpdate,
        QEvent::TouchEnd,
        QEvent::TabletPress,
        QEvent::TabletRelease,
        QEvent::TabletMove,
    };
    const QEvent::Type other[] = {QEvent::Paint,   QEvent::Resize, QEvent::Enter,
                                  QEvent::FocusIn, QEvent::Timer,  QEvent::HoverMove};
    for (QEvent::Type t : input) {
        QEvent ev(t);
        EXPECT_TRUE(o->eventFilter(o, &ev)) << "type " << t;
        EXPECT_TRUE(o->eventFilter(o->label(), &ev)) << "type " << t << " from the label";
    }
    for (QEvent::Type t : other) {
        QEvent ev(t);
        EXPECT_FALSE(o->eventFilter(o, &ev)) << "type " << t;
    }
    // A real click on the label travels up to the cover and ends there.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(o->label(), &press));

    manager()->unlock();
    for (QEvent::Type t : input) {
        QEvent ev(t);
        EXPECT_FALSE(o->eventFilter(o, &ev)) << "type " << t << " after unlock";
    }
}

TEST_F(LockScreen, ClicksDoNotReachWindowsBelow) {
    test::XClient x;
    ASSERT_TRUE(x.ok());
    x.make_window(100, 100, 400, 300);
    spin_for(100ms);
    x.button_presses();
    x.click(300, 250);
    ASSERT_TRUE(spin_until([&] { return x.button_presses() > 0; }, 2000ms))
        << "the window gets clicks before the lock";

    lock_and_wait();
    x.click(300, 250);
    spin_for(300ms);
    EXPECT_EQ(x.button_presses(), 0) << "a click went through the cover";

    manager()->unlock();
    spin_for(100ms);
    x.click(300, 250);
    EXPECT_TRUE(spin_until([&] { return x.button_presses() > 0; }, 2000ms));

    // The hidden cover was made transparent for input: shown again, it must stop clicks again.
    lock_and_wait();
    x.button_presses();
    x.click(300, 250);
    spin_for(300ms);
    EXPECT_EQ(x.button_presses(), 0) << "a click went through the cover after a second lock";
}

TEST_F(LockScreen, ComesBackOnTopOfAWindowThatRaisesItself) {
    test::XClient x;
    ASSERT_TRUE(x.ok());
    test::XWindow w = x.make_window(0, 0, 500, 500);
    lock_and_wait();
    const test::XWindow cover = manager()->overlays().value(0)->winId();
    ASSERT_TRUE(x.above(cover, w));
    spin_for(1200ms);  // past the extra steps of the first second: only the timer is left

    x.raise(w);
    ASSERT_TRUE(x.above(w, cover));
    EXPECT_TRUE(spin_until([&] { return x.above(cover, w); }, 1500ms))
        << "the cover did not come back on top";
}

// Windows of ours shown during a lock: under the cover, no key event until the unlock, and
// then the newest has the focus and takes keys again.
TEST_F(LockScreen, WindowsShownWhileLockedGetNoKeysUntilUnlock) {
    test::XClient x;
    ASSERT_TRUE(x.ok());
    lock_and_wait();
    ScreenOverlay* cover = manager()->overlays().value(0);
    ASSERT_TRUE(cover);

    QLineEdit older, newer;
    for (QLineEdit* e : {&older, &newer}) {
        e->setGeometry(200, 200, 400, 60);
        e->show();
        e->raise();
        e->activateWindow();
        ASSERT_TRUE(spin_until([&] { return e->isVisible(); }, 2000ms));
    }
    EXPECT_TRUE(spin_until([&] { return x.above(cover->winId(), newer.winId()); }, 1000ms))
        << "a window shown during the lock stayed above the cover";
    EXPECT_TRUE(
        spin_until([&] { return QGuiApplication::focusWindow() == cover->windowHandle(); }, 2000ms))
        << "the cover did not take the activation back";
    QTest::keyClicks(&newer, "blind");
    QTest::keyClick(&newer, Qt::Key_Return);
    EXPECT_EQ(newer.text(), QString()) << "keys reached a window under the cover";

    manager()->unlock();
    EXPECT_TRUE(
        spin_until([&] { return QGuiApplication::focusWindow() == newer.windowHandle(); }, 3000ms))
        << "the newest window did not get the focus";
    QTest::keyClicks(&newer, "after");
    EXPECT_EQ(newer.text(), QString("after"));
    EXPECT_EQ(older.text(), QString());
}

TEST_F(LockScreen, CloseIsRefusedWhileLocked) {
    test::XClient x;
    ASSERT_TRUE(x.ok());
    struct Way {
        const char* name;
        std::function<bool(ScreenOverlay*)> close;  // true when the close was accepted
    };
    const Way ways[] = {
        {"close()", [](ScreenOverlay* o) { return o->close(); }},
        {"WM_DELETE_WINDOW",
         [&](ScreenOverlay* o) {
             x.request_close(o->winId());
             spin_for(200ms);
             return !o->isVisible();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        lock_and_wait();
        ScreenOverlay* o = manager()->overlays().value(0);
        ASSERT_NE(o, nullptr);
        EXPECT_FALSE(way.close(o));
        spin_for(100ms);
        EXPECT_TRUE(o->isVisible());
        EXPECT_EQ(manager()->overlays().value(0), o) << "not deleted";
    }
    manager()->unlock();
    ScreenOverlay* o = manager()->overlays().value(0);
    o->show();  // shown but unlocked: closes normally
    spin_for(50ms);
    EXPECT_TRUE(o->close());
    EXPECT_FALSE(o->isVisible());
}

TEST_F(LockScreen, CoversFollowTheScreenList) {
    const QRect a(0, 0, 1000, 700), b(1000, 0, 640, 480), a2(0, 0, 1200, 800);
    manager()->lock_on({a, b});
    auto two = manager()->overlays();
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0]->screen_rect(), a);
    EXPECT_EQ(two[1]->screen_rect(), b);
    ASSERT_TRUE(
        spin_until([&] { return two[0]->geometry() == a && two[1]->geometry() == b; }, 2000ms));

    // A screen fewer: the old covers go, a new one covers what is left.
    QPointer<ScreenOverlay> old0 = two[0], old1 = two[1];
    manager()->lock_on({a});
    auto one = manager()->overlays();
    ASSERT_EQ(one.size(), 1);
    EXPECT_NE(one[0], old0.data());
    EXPECT_NE(one[0], old1.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old0.isNull());
    EXPECT_TRUE(old1.isNull());
    EXPECT_TRUE(spin_until([&] { return one[0]->isVisible() && one[0]->geometry() == a; }, 2000ms));

    // Same count, another resolution: the cover is kept and resized.
    manager()->lock_on({a2});
    ASSERT_EQ(manager()->overlays().size(), 1);
    EXPECT_EQ(manager()->overlays()[0], one[0]);
    EXPECT_TRUE(spin_until([&] { return one[0]->geometry() == a2; }, 2000ms));
}

// An unlock flushes events; a lock queued behind it must still win, on every screen.
TEST_F(LockScreen, LockQueuedBehindAnUnlockWins) {
    const QRect a(0, 0, 960, 1080), b(960, 0, 960, 1080);
    manager()->lock_on({a, b});
    spin_for(100ms);
    QMetaObject::invokeMethod(
        qApp,
        [=] {
            manager()->lock_on({a, b});
        },
        Qt::QueuedConnection);
    manager()->unlock();
    spin_for(200ms);
    ASSERT_EQ(manager()->overlays().size(), 2);
    for (ScreenOverlay* o : manager()->overlays()) {
        EXPECT_TRUE(o->isVisible());
        EXPECT_TRUE(o->consuming_input());
    }
    EXPECT_TRUE(manager()->locked());
}

TEST_F(LockScreen, LogLines) {
    testing::internal::CaptureStdout();
    lock_and_wait();
    manager()->unlock();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[LockOverlay] lock: screens=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[LockOverlay] shown at (0, 0, 1920, 1080) visible=True\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[LockOverlay] unlock\n"), std::string::npos) << out;
}

TEST_F(LockScreen, IconFileProblemsAreLogged) {
    const std::string broken = icon_.dir_file("broken.png");
    test::write_file(broken, "not a picture");
    struct Case {
        QString path;
        std::vector<std::string> lines;
        bool icon;
    };
    const QString missing = QString::fromStdString(icon_.dir_file("missing.png"));
    const Case cases[] = {
        {icon_.path(), {"[LockOverlay] ICON OK: " + icon_.path().toStdString() + " 64x64"}, true},
        {missing,
         {"[LockOverlay] ICON NOT FOUND: " + missing.toStdString(),
          "[LockOverlay] ICON LOAD FAIL: " + missing.toStdString()},
         false},
        {QString::fromStdString(broken), {"[LockOverlay] ICON LOAD FAIL: " + broken}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        testing::internal::CaptureStdout();
        ScreenOverlay o(QRect(0, 0, 300, 200), c.path);
        std::string expected;
        for (const auto& l : c.lines) expected += l + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        EXPECT_EQ(o.has_icon(), c.icon);
    }
}

}  // namespace
}  // namespace noru
