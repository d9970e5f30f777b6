// The voice modes' toast on a real X server, and the GUI-thread check of the messages'
// windows.

#include "messages/toast.h"

#include <unistd.h>

#include <functional>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include "messages/attendance_dialog.h"
#include "messages/notice_dialog.h"
#include "support/widget_util.h"

namespace noru {
namespace {

using test::pump;
using test::pump_until;

QString title_of(QWidget* toast) {
    return toast->findChild<QLabel*>("toastTitle")->text();
}

TEST(Toast, SitsBottomRightOfTheWorkAreaAndIsReplaced) {
    Toast toast;
    toast.hide();  // nothing shown: nothing happens
    pump();
    EXPECT_EQ(toast.widget(), nullptr);

    toast.show("  ", "");
    ASSERT_TRUE(pump_until([&] { return toast.widget() && toast.widget()->isVisible(); }));
    QPointer<QWidget> first = toast.widget();
    EXPECT_EQ(title_of(first), "Thông báo");
    EXPECT_EQ(first->findChild<QLabel*>("toastBody")->text(), "...");

    toast.show("🎧 Chế độ nghe", "Giáo viên đang giảng bài, vui lòng đeo tai nghe");
    ASSERT_TRUE(pump_until([&] { return toast.widget() && toast.widget() != first.data(); }));
    QWidget* w = toast.widget();
    EXPECT_TRUE(pump_until([&] { return first.isNull() || !first->isVisible(); }));
    EXPECT_EQ(title_of(w), "🎧 Chế độ nghe");
    EXPECT_EQ(w->findChild<QLabel*>("toastBody")->text(),
              "Giáo viên đang giảng bài, vui lòng đeo tai nghe");
    EXPECT_TRUE(w->findChild<QLabel*>("toastBody")->wordWrap());
    EXPECT_GE(w->width(), 260);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->x(), area.right() - w->width() - 20);
    EXPECT_EQ(w->y(), area.bottom() - w->height() - 20);
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::NoDropShadowWindowHint);
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));

    QPointer<QWidget> second = w;
    toast.hide();
    EXPECT_EQ(toast.widget(), nullptr);
    EXPECT_TRUE(pump_until([&] { return second.isNull(); })) << "a hidden toast must be deleted";
}

// Requests queued from another thread run on the GUI thread in the order they were made.
TEST(Toast, QueuedRequestsFromAnotherThreadRunInOrder) {
    Toast toast;
    std::thread t([&toast] {
        for (const char* title : {"một", "hai"})
            QMetaObject::invokeMethod(
                &toast, [&toast, title] { toast.show(QString::fromUtf8(title), "x"); },
                Qt::QueuedConnection);
    });
    t.join();
    EXPECT_EQ(toast.widget(), nullptr);  // nothing ran on the calling thread
    ASSERT_TRUE(pump_until([&] { return toast.widget() && title_of(toast.widget()) == "hai"; }));
    EXPECT_EQ(toast.widget()->thread(), QApplication::instance()->thread());
    toast.hide();
}

TEST(Toast, DeletedWithItsOwner) {
    QPointer<QWidget> w;
    {
        Toast toast;
        toast.show("a", "b");
        w = toast.widget();
        ASSERT_FALSE(w.isNull());
    }
    EXPECT_TRUE(w.isNull());
}

// A window entry point reached directly from another thread ends the program at once, with
// one line that names it (the line goes to standard output, as every diagnostic).
TEST(GuiThreadDeathTest, WindowEntryPointsRefuseOtherThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* where;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"Toast::show", [] { Toast().show("a", "b"); }},
        {"Toast::hide", [] { Toast().hide(); }},
        {"Attendance::ask", [] { Attendance().ask("a", nullptr); }},
        {"BigNoticeDialog", [] { BigNoticeDialog("a", "b", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                std::thread(c.call).join();
            },
            std::string("GUI call off the GUI thread: ") + c.where + "\n");
        // On the GUI thread the same calls go through.
        c.call();
    }
    pump(20);
}

}  // namespace
}  // namespace noru
