// The teacher's notice: layout, placement, time-out, and several open at once.

#include "messages/notice_dialog.h"

#include <chrono>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include "support/test_util.h"

using noru::BigNoticeDialog;

void PrintTo(const QString& s, std::ostream* os);

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(NoticeDialog, LayoutAndTexts) {
    struct Case {
        const char* title;
        const char* message;
        QString shown_title;
    };
    const Case cases[] = {
        {"Thông báo từ giáo viên", "Nộp bài trước 10 giờ", u8("Thông báo từ giáo viên")},
        {"", "", u8("Thông báo")},
        // Markup in the teacher's text is shown as typed.
        {"T", "<b>đậm</b> <img src='x'>", u8("T")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        BigNoticeDialog d(u8(c.title), u8(c.message), 0);
        EXPECT_EQ(d.windowTitle(), c.shown_title);
        EXPECT_EQ(d.title_label()->text(), c.shown_title);
        EXPECT_EQ(d.message_label()->text(), u8(c.message));
        EXPECT_EQ(d.message_label()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(d.message_label()->wordWrap());
        EXPECT_EQ(d.close_button()->text(), u8("ĐÓNG"));
        EXPECT_EQ(d.close_button()->height(), 44);
        EXPECT_EQ(d.size(), QSize(520, 260));
        EXPECT_FALSE(d.isModal());
        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST(NoticeDialog, CentredInTheWorkAreaUnderThePointer) {
    struct Case {
        QRect area;
        QPoint expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), QPoint(700, 390)},
        // A second monitor to the right, with a task bar on top; odd differences round down.
        {QRect(1920, 40, 1281, 985), QPoint(1920 + 380, 40 + 362)},
        {QRect(-1280, 0, 1280, 1024), QPoint(-1280 + 380, 382)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BigNoticeDialog::centred_in(c.area, QSize(520, 260)), c.expected);

    // Wherever the pointer is (other tests share this X server, so it is not moved here):
    // the dialog is centred in the work area of the screen under it.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    BigNoticeDialog d("t", "m", 0);
    EXPECT_EQ(d.pos(), BigNoticeDialog::centred_in(screen->availableGeometry(), QSize(520, 260)));
}

TEST(NoticeDialog, TwoOpenAndCloseIndependently) {
    QWidget main_window;  // hidden, as when the main window sits in the tray
    QPointer<BigNoticeDialog> first = new BigNoticeDialog("A", "one", 0, &main_window);
    QPointer<BigNoticeDialog> second = new BigNoticeDialog("B", "two", 0, &main_window);
    for (BigNoticeDialog* d : {first.data(), second.data()}) {
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
    }
    settle();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());

    first->close_button()->click();
    settle();
    EXPECT_TRUE(first.isNull()) << "closed notice must be deleted";
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());

    second->close_button()->click();
    settle();
    EXPECT_TRUE(second.isNull());
}

TEST(NoticeDialog, TimeOutClosesIt) {
    QPointer<BigNoticeDialog> d = new BigNoticeDialog("t", "m", 50);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    EXPECT_TRUE(noru::test::wait_until(
        [&] {
            settle();
            return d.isNull();
        },
        std::chrono::milliseconds(3000)));
}
