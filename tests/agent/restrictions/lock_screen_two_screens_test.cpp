// The lock screen on an X server with two screens (Xinerama): one cover per screen, each the
// size of its own screen.
#include "restrictions/lock_screen.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <functional>
#include <thread>

namespace noru {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        if (cond()) return true;
    }
    return cond();
}

TEST(LockScreenTwoScreens, OneCoverPerScreen) {
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "the test server has two screens";
    ASSERT_NE(screens[0]->geometry().size(), screens[1]->geometry().size());

    LockOverlayManager* m = LockOverlayManager::instance();
    testing::internal::CaptureStdout();
    m->lock();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[LockOverlay] lock: screens=2\n"), std::string::npos) << out;

    auto covers = m->overlays();
    ASSERT_EQ(covers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(covers[i]->screen_rect(), screens[i]->geometry());
        EXPECT_TRUE(spin_until(
            [&] {
                return covers[i]->isVisible() && covers[i]->geometry() == screens[i]->geometry();
            },
            3000ms));
    }

    m->unlock();
    for (auto* c : covers) EXPECT_FALSE(c->isVisible());

    // The same two screens again: the same covers.
    m->lock();
    EXPECT_EQ(m->overlays(), covers);
    m->unlock();
}

}  // namespace
}  // namespace noru
