// The attendance dialog driven through the X server (XTest key presses and clicks), each test
// on an X server of its own so that no other window takes the keyboard focus.

#include "messages/attendance_dialog.h"

#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/profile.h"
#include "platform/input_synth.h"
#include "support/agent_fixtures.h"
#include "support/widget_util.h"

namespace noru {
namespace {

namespace pf = platform;
using test::box_with_title;
using test::pump;
using test::pump_until;

const QString kWarnTitle = QStringLiteral("Thiếu thông tin");

void press(const std::string& key) {
    std::string err;
    ASSERT_TRUE(pf::key(key, pf::KeyAction::press, &err)) << key << ": " << err;
}

// Types ASCII text key by key ("space" for a blank).
void type(const std::string& text) {
    for (char c : text) press(c == ' ' ? std::string("space") : std::string(1, c));
}

void click(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    std::string err;
    ASSERT_TRUE(pf::mouse_move(p.x(), p.y(), &err)) << err;
    ASSERT_TRUE(pf::mouse_click(pf::MouseButton::left, 1, &err)) << err;
}

class AttendanceKeysTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(pair_.open(&err)) << err;
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) || w->objectName() == "attendDialog") w->close();
        attendance_.reset();
        pump(20);
    }

    // Opens the dialog with `prefill` and waits until its field has the keyboard focus.
    QLineEdit* open_dialog(const QString& prefill) {
        attendance_->ask(prefill, pair_.conn);
        QDialog* dlg = attendance_->dialog();
        if (!dlg) return nullptr;
        auto* edit = dlg->findChild<QLineEdit*>("attendName");
        const bool focused = pump_until(
            [&] { return dlg->isActiveWindow() && QApplication::focusWidget() == edit; });
        EXPECT_TRUE(focused) << "the dialog did not get the keyboard focus";
        return focused ? edit : nullptr;
    }

    // Everything the console received while the dialog ran for `ms`.
    std::string received(int ms) {
        std::string got;
        char buf[256];
        pump_until(
            [&] {
                while (pair_.peer.wait_readable(0)) {
                    long n = pair_.peer.recv_some(buf, sizeof buf);
                    if (n <= 0) break;
                    got.append(buf, static_cast<size_t>(n));
                }
                return false;
            },
            ms);
        return got;
    }

    // The warning appears and stays (it is not closed again by the key that opened it).
    void expect_warning_stays(QDialog* dlg) {
        ASSERT_TRUE(pump_until([] { return box_with_title(kWarnTitle) != nullptr; }))
            << "no \"Thiếu thông tin\" box";
        QPointer<QMessageBox> box = box_with_title(kWarnTitle);
        pump(300);
        ASSERT_FALSE(box.isNull()) << "the box was closed at once";
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), "Bạn chưa nhập tên.");
        EXPECT_EQ(box->parentWidget(), dlg);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(attendance_->dialog(), dlg);
    }

    test::ScopedHome home_;
    test::LoopbackPair pair_;
    std::unique_ptr<Attendance> attendance_ = std::make_unique<Attendance>();
};

TEST_F(AttendanceKeysTest, EnterOrClickWithOnlyBlanksWarnsAndKeepsTheDialog) {
    struct Case {
        const char* what;
        const char* typed;  // after clearing the field
        bool by_enter;
    };
    const Case cases[] = {
        {"Enter, empty field", "", true},
        {"Enter, blanks", "   ", true},
        {"click, blanks", "  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* edit = open_dialog("");
        ASSERT_NE(edit, nullptr);
        QDialog* dlg = attendance_->dialog();
        type(c.typed);
        ASSERT_TRUE(pump_until([&] { return edit->text() == c.typed; }));
        if (c.by_enter)
            press("Return");
        else
            click(dlg->findChild<QPushButton*>("attendSubmit"));
        expect_warning_stays(dlg);
        if (HasFatalFailure()) return;

        // Enter on the box closes it (its own OK button); the dialog stays for another try.
        QPointer<QMessageBox> box = box_with_title(kWarnTitle);
        ASSERT_TRUE(pump_until([&] { return !box.isNull() && box->isActiveWindow(); }));
        press("Return");
        EXPECT_TRUE(pump_until([&] { return box.isNull() || !box->isVisible(); }));
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(received(100), "");
        EXPECT_EQ(load_display_name(), std::nullopt);
        dlg->close();
        ASSERT_TRUE(pump_until([this] { return attendance_->dialog() == nullptr; }));
    }
}

TEST_F(AttendanceKeysTest, EnterOrClickWithANameSendsItOnce) {
    struct Case {
        const char* what;
        const char* typed;
        bool by_enter;
        int presses;
    };
    const Case cases[] = {
        {"Enter", " Lan Anh ", true, 1},
        // A second Enter before the dialog is gone sends nothing more.
        {"Enter twice", "Minh", true, 2},
        {"click", "Hoa", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* edit = open_dialog("");
        ASSERT_NE(edit, nullptr);
        QPointer<QDialog> dlg = attendance_->dialog();
        type(c.typed);
        ASSERT_TRUE(pump_until([&] { return edit->text() == c.typed; }));
        for (int i = 0; i < c.presses; ++i) {
            if (c.by_enter)
                press("Return");
            else
                click(dlg->findChild<QPushButton*>("attendSubmit"));
        }
        const std::string name = QString(c.typed).trimmed().toStdString();
        EXPECT_TRUE(pump_until([&] { return dlg.isNull(); })) << "the dialog stayed open";
        EXPECT_EQ(received(300), "[ATTEND]" + name + "\n");
        EXPECT_EQ(load_display_name(), std::optional<std::string>(name));
        EXPECT_EQ(box_with_title(kWarnTitle), nullptr);
    }
}

// A prefilled Vietnamese name goes out as it is, in UTF-8.
TEST_F(AttendanceKeysTest, EnterSendsAPrefilledName) {
    QLineEdit* edit = open_dialog(QStringLiteral("Nguyễn Văn A"));
    ASSERT_NE(edit, nullptr);
    press("Return");
    EXPECT_EQ(received(1000), "[ATTEND]Nguyễn Văn A\n");
    EXPECT_TRUE(pump_until([this] { return attendance_->dialog() == nullptr; }));
}

// Letters that have no key on the server's keyboard map (Vietnamese on a US layout) are
// typed as themselves, on a spare keycode; KEYDOWN then KEYUP of one finds the same key.
TEST_F(AttendanceKeysTest, LettersWithoutAKeyAreTypedAsThemselves) {
    QLineEdit* edit = open_dialog(QString());
    ASSERT_NE(edit, nullptr);
    const QString name = QStringLiteral("Nguyễn Văn A");
    for (const QChar c : name) {
        if (c == ' ') {
            press("space");
            continue;
        }
        const std::string k = QString(c).toStdString();
        std::string err;
        ASSERT_TRUE(pf::key(k, pf::KeyAction::down, &err)) << k << ": " << err;
        ASSERT_TRUE(pf::key(k, pf::KeyAction::up, &err)) << k << ": " << err;
    }
    ASSERT_TRUE(pump_until([&] { return edit->text() == name; })) << edit->text().toStdString();
    // More different letters than spare keycodes can hold at once still come out right (the
    // window handles its events between the keys, as another program would).
    edit->clear();
    QString many;
    for (ushort u = 0x1ea0; u < 0x1ea0 + 40; ++u) many += QChar(u);
    for (const QChar c : many) {
        press(QString(c).toStdString());
        pump(5);
    }
    EXPECT_TRUE(pump_until([&] { return edit->text() == many; })) << edit->text().toStdString();
    press("Return");
    EXPECT_EQ(received(1000), "[ATTEND]" + many.toStdString() + "\n");
}

}  // namespace
}  // namespace noru
