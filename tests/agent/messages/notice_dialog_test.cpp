// The teacher's notice: layout, placement, time-out, and several open at once.

#include "messages/notice_dialog.h"

#include <chrono>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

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
        EXPECT_TRUE(d.message_label()->isReadOnly());
        EXPECT_FALSE(d.message_label()->acceptRichText());
        EXPECT_EQ(d.message_label()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ(d.message_label()->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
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

// Whatever the teacher types, the notice keeps its size and place and shows all of the text:
// a long unbroken word is broken at the dialog's width instead of widening it.
TEST(NoticeDialog, LongUnbrokenTextKeepsTheSizeAndPlace) {
    const QString token64 = QString("0123456789abcdef").repeated(4);
    struct Case {
        const char* what;
        QString title;
        QString message;
        bool fits;  // all of it shown at once, without scrolling
    };
    const Case cases[] = {
        {"64-character token", u8("Thông báo từ giáo viên"), token64, true},
        {"token in a sentence", u8("Thông báo từ giáo viên"),
         u8("Mở trang ") + token64 + u8(" để làm bài"), true},
        {"20 kB word", u8("Thông báo từ giáo viên"), QString(20 * 1024, QChar('x')), false},
        {"20 kB of Vietnamese", u8("Thông báo từ giáo viên"), u8("ĐạiHọc").repeated(3500), false},
        {"long title", QString(200, QChar('T')), u8("Nộp bài"), true},
    };
    QWidget main_window;  // the notice's parent in the agent, hidden in the tray
    for (const Case& c : cases) {
        for (QWidget* parent : {static_cast<QWidget*>(nullptr), &main_window}) {
            SCOPED_TRACE(std::string(c.what) + (parent ? " (with parent)" : ""));
            BigNoticeDialog d(c.title, c.message, 0, parent);
            d.show();
            settle();
            EXPECT_EQ(d.size(), QSize(520, 260));
            QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
            if (!screen) screen = QGuiApplication::primaryScreen();
            ASSERT_NE(screen, nullptr);
            EXPECT_EQ(d.pos(),
                      BigNoticeDialog::centred_in(screen->availableGeometry(), QSize(520, 260)));
            // The button is inside the dialog, full width between the margins.
            const QRect button = d.close_button()->geometry();
            EXPECT_TRUE(d.rect().contains(button)) << button.x() << "," << button.y() << " "
                                                   << button.width() << "x" << button.height();
            EXPECT_EQ(button.width(), 520 - 2 * 24);
            EXPECT_TRUE(d.close_button()->isVisible());

            noru::NoticeText* text = d.message_label();
            EXPECT_EQ(text->text(), c.message);
            EXPECT_LE(text->geometry().right(), d.rect().right());
            // Nothing runs past the right edge: no sideways scrolling, lines as wide as the
            // view at most.
            EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
            EXPECT_LE(text->document()->size().width(), text->viewport()->width() + 1);
            QScrollBar* vbar = text->verticalScrollBar();
            if (c.fits) {
                EXPECT_EQ(vbar->maximum(), 0);
            } else {
                EXPECT_GT(vbar->maximum(), 0) << "the rest must be reachable by scrolling";
            }
            // All of it can be selected and copied.
            text->selectAll();
            EXPECT_EQ(text->textCursor().selectedText(), c.message);
        }
    }
}

// A short notice sits in the middle of the space between the title and the button, as a
// centred label would.
TEST(NoticeDialog, ShortTextIsCentredInItsSpace) {
    BigNoticeDialog d(u8("Thông báo từ giáo viên"), u8("Nộp bài trước 10 giờ"), 0);
    d.show();
    settle();
    noru::NoticeText* text = d.message_label();
    const double doc = text->document()->size().height();
    ASSERT_GT(doc, 0);
    const double middle_of_text = text->viewport()->y() + doc / 2;
    EXPECT_NEAR(middle_of_text, text->height() / 2.0, 2.0);
    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
}
