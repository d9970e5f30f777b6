// The attendance dialog through its widgets, with real loopback connections.

#include "messages/attendance_dialog.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "core/profile.h"
#include "support/agent_fixtures.h"
#include "support/widget_util.h"

namespace noru {
namespace {

using test::box_with_title;
using test::pump;
using test::pump_until;

class AttendanceTest : public testing::Test {
  protected:
    void TearDown() override {
        // Leave no popup behind for the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) || w->objectName() == "attendDialog") w->close();
        attendance_.reset();
        pump(20);
    }
    ConnectionPtr open_pair(test::LoopbackPair& pair) {
        std::string err;
        EXPECT_TRUE(pair.open(&err)) << err;
        return pair.conn;
    }

    test::ScopedHome home_;
    std::unique_ptr<Attendance> attendance_ = std::make_unique<Attendance>();
};

TEST_F(AttendanceTest, SendsOnTheRequestingConnectionAndStoresTheName) {
    test::LoopbackPair asked, other;
    open_pair(asked);
    open_pair(other);
    set_current_sock(other.conn);  // the newest connection is not the one that asked
    ASSERT_TRUE(save_display_name("Tên cũ"));

    attendance_->ask("Tên cũ", asked.conn);
    QDialog* dlg = attendance_->dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Điểm danh");
    EXPECT_EQ(dlg->size(), QSize(420, 220));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->parentWidget(), nullptr);
    auto* edit = dlg->findChild<QLineEdit*>("attendName");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Tên cũ");
    EXPECT_EQ(edit->placeholderText(), "Ví dụ: Nguyễn Văn A");
    EXPECT_EQ(dlg->findChild<QPushButton*>("attendSubmit")->text(), "XÁC NHẬN");

    // A second request raises the same dialog.
    attendance_->ask("khác", asked.conn);
    pump();
    EXPECT_EQ(attendance_->dialog(), dlg);
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "attendDialog" && w->isVisible()) ++open;
    EXPECT_EQ(open, 1);
    EXPECT_EQ(edit->text(), "Tên cũ");

    edit->setText("  Nguyễn Văn A ");
    dlg->findChild<QPushButton*>("attendSubmit")->click();
    const std::string expect = "[ATTEND]Nguyễn Văn A\n";
    EXPECT_EQ(asked.read(expect.size()), expect);
    EXPECT_FALSE(other.peer.wait_readable(100));
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Nguyễn Văn A"));
    EXPECT_TRUE(pump_until([this] { return attendance_->dialog() == nullptr; }));
    set_current_sock(nullptr);
}

TEST_F(AttendanceTest, RefusesABlankNameAndStaysOpen) {
    test::LoopbackPair pair;
    open_pair(pair);
    attendance_->ask("", pair.conn);
    QDialog* dlg = attendance_->dialog();
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>("attendName");
    edit->setText("   ");
    emit edit->returnPressed();  // Enter in the field submits too
    ASSERT_TRUE(pump_until([] { return box_with_title("Thiếu thông tin") != nullptr; }));
    QMessageBox* box = box_with_title("Thiếu thông tin");
    EXPECT_EQ(box->text(), "Bạn chưa nhập tên.");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->parentWidget(), dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(pair.peer.wait_readable(100));
    EXPECT_EQ(load_display_name(), std::nullopt);
}

// The field takes at most kAttendanceNameMax characters, typed or pre-filled.
TEST_F(AttendanceTest, NameFieldIsLimited) {
    test::LoopbackPair pair;
    open_pair(pair);
    attendance_->ask(QString(100, QChar('a')), pair.conn);
    QDialog* dlg = attendance_->dialog();
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>("attendName");
    EXPECT_EQ(edit->maxLength(), 60);
    EXPECT_EQ(edit->text(), QString(60, QChar('a')));
    edit->clear();
    QTest::keyClicks(edit, QString(70, QChar('b')));
    EXPECT_EQ(edit->text(), QString(60, QChar('b')));
}

TEST_F(AttendanceTest, OnAClosedConnectionStillStoresTheName) {
    test::LoopbackPair pair;
    open_pair(pair);
    pair.conn->close();
    attendance_->ask("", pair.conn);
    ASSERT_NE(attendance_->dialog(), nullptr);
    attendance_->dialog()->findChild<QLineEdit*>("attendName")->setText("Bình");
    testing::internal::CaptureStdout();
    attendance_->dialog()->findChild<QPushButton*>("attendSubmit")->click();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("send ATTEND err: "), std::string::npos) << out;
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Bình"));
    EXPECT_TRUE(pump_until([this] { return attendance_->dialog() == nullptr; }));
}

TEST_F(AttendanceTest, ClosingItAnyWayLetsTheNextRequestOpenANewOne) {
    attendance_->ask("", nullptr);
    QPointer<QDialog> first = attendance_->dialog();
    ASSERT_FALSE(first.isNull());
    first->reject();  // the window's close button or Escape
    EXPECT_EQ(attendance_->dialog(), nullptr);
    EXPECT_TRUE(pump_until([&] { return first.isNull(); })) << "closed dialog must be deleted";
    attendance_->ask("An", nullptr);
    ASSERT_NE(attendance_->dialog(), nullptr);
    EXPECT_EQ(attendance_->dialog()->findChild<QLineEdit*>("attendName")->text(), "An");
}

// Another thread reaches the dialog only through a queued call, which runs on the GUI thread.
TEST_F(AttendanceTest, AQueuedRequestFromAnotherThreadOpensIt) {
    std::thread t([this] {
        QMetaObject::invokeMethod(
            attendance_.get(), [this] { attendance_->ask("Lan", nullptr); }, Qt::QueuedConnection);
    });
    t.join();
    EXPECT_EQ(attendance_->dialog(), nullptr);  // nothing ran on the calling thread
    ASSERT_TRUE(pump_until([this] { return attendance_->dialog() != nullptr; }));
    EXPECT_EQ(attendance_->dialog()->thread(), QApplication::instance()->thread());
}

}  // namespace
}  // namespace noru
