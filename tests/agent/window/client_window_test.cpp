// The main window under a real X server: labels, buttons, tray menu, send-file flow,
// title-bar behaviour, close-to-hide, and a screenshot for the reviewer.

#include "window/client_window.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "support/test_util.h"
#include "support/widget_util.h"
#include "window/version.h"

using noru::ClientWindow;

// Readable QString values in failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using noru::test::box_text;
using noru::test::choose_file;
using noru::test::close_box;
using noru::test::drive_modals;
using noru::test::use_qt_file_dialog;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = std::string(v);
    }
    ~EnvGuard() {
        if (old_)
            noru::platform::env_set(name_, *old_);
        else
            noru::platform::env_unset(name_);
    }
    void set(const char* v) {
        if (v)
            noru::platform::env_set(name_, v);
        else
            noru::platform::env_unset(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

TEST(ClientWindowLayout, TitleVersionButtonsAndPictures) {
    ClientWindow w;
    EXPECT_EQ(ClientWindow::instance(), &w);
    EXPECT_EQ(w.windowTitle(), "Norudesk (Client)");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(w.windowIcon().pixmap(32, 32).isNull())
        << "img/NORU.ico not readable beside the binary";
    EXPECT_EQ(w.version_label()->text(), u8("Phiên bản: ") + u8(APP_VERSION));

    struct Row {
        const char* key;
        const char* text;
        const char* tip;
    };
    const Row rows[] = {
        {"call_teacher", "Gọi giáo viên", "Gửi tín hiệu xin trợ giúp đến máy giáo viên"},
        {"chat", "Nhắn tin", "Mở hộp thoại nhắn tin với giáo viên"},
        {"send_file", "Gửi tệp", "Gửi tệp bất kỳ cho giáo viên"},
        {"pick_devices", "Thiết bị ghi âm", "Chọn Micro và nguồn âm hệ thống để ghi"},
        {"record", "Ghi âm", "Ghi âm micro + âm thanh máy"},
        {"play_record", "Phát ghi âm", "Phát file ghi âm mới nhất"},
        {"save_record", "Lưu ghi âm", "Lưu file ghi âm mới nhất ra vị trí khác"},
        {"reselect_server", "Đổi máy chủ", "Hiện lại hộp thoại để chọn máy chủ kết nối"},
        {"uninstall", "Gỡ cài đặt", "Gỡ cài đặt Norudesk trên máy này"},
    };
    w.show();
    settle();
    int prev_x = -1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        QToolButton* b = w.button(r.key);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), u8(r.text));
        EXPECT_EQ(b->toolTip(), u8(r.tip));
        EXPECT_FALSE(b->icon().pixmap(48, 48).isNull()) << "icon picture missing";
        EXPECT_EQ(b->iconSize(), QSize(48, 48));
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        // Row order is left to right.
        EXPECT_GT(b->x(), prev_x);
        prev_x = b->x();
    }
    EXPECT_TRUE(w.button("record")->isCheckable());

    auto* logo = w.findChild<QLabel*>("Logo");
    ASSERT_NE(logo, nullptr);
    const QPixmap logo_pm = logo->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(logo_pm.isNull()) << "img/logo.png not found beside the binary";
    QSize ls = logo_pm.size();
    EXPECT_TRUE((ls.width() == 320 && ls.height() <= 72) ||
                (ls.height() == 72 && ls.width() <= 320))
        << ls.width() << "x" << ls.height();
    EXPECT_EQ(logo->size(), ls);

    // Only the minimise button of the title bar shows.
    EXPECT_TRUE(w.findChild<QToolButton*>("btn_minimize")->isVisible());
    EXPECT_FALSE(w.findChild<QToolButton*>("btn_maximize")->isVisible());
    EXPECT_FALSE(w.findChild<QToolButton*>("btn_close")->isVisible());
}

TEST(ClientWindowName, LabelRules) {
    EnvGuard username("USERNAME");
    EnvGuard user("USER");
    const std::string login = noru::platform::login_name();
    const QString os_fallback = login.empty() ? u8("Máy học viên") : QString::fromStdString(login);

    struct Case {
        const char* username;  // nullptr: unset
        const char* user;
        const char* name;  // nullptr: no name given
        QString expected;
    };
    const Case cases[] = {
        {"hocvien01", "other", nullptr, u8("🖥️ hocvien01")},
        {"hocvien01", nullptr, "  Nguyễn Văn A  ", u8("👤 Nguyễn Văn A")},
        {"hocvien01", nullptr, " \t ", u8("🖥️ hocvien01")},
        {"", "linuxuser", "", u8("🖥️ linuxuser")},
        {nullptr, nullptr, nullptr, u8("🖥️ ") + os_fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        username.set(c.username);
        user.set(c.user);
        ClientWindow w;
        if (c.name) w.set_display_name(u8(c.name));
        EXPECT_EQ(w.name_label()->text(), c.expected);
    }

    // A name, then a blank one, goes back to the OS user name.
    username.set("hv02");
    ClientWindow w;
    w.set_display_name(u8("Lan"));
    EXPECT_EQ(w.name_label()->text(), u8("👤 Lan"));
    w.set_display_name(u8("   "));
    EXPECT_EQ(w.name_label()->text(), u8("🖥️ hv02"));
}

// A very long name is cut with "…" (whole in the tooltip) and never makes the window wider
// than its screen's available area or than its buttons need; a short name afterwards shows
// whole in the same width.
TEST(ClientWindowName, LongNameIsElidedAndKeepsTheWindowOnScreen) {
    ClientWindow w;
    w.set_display_name(u8("An"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    const int width_short = w.width();
    const QRect avail = w.screen()->availableGeometry();

    QString long_name;
    while (long_name.size() < 623) long_name += u8("Tran Le Minh Khoa Anh ");
    long_name.truncate(623);
    for (const QString& name : {long_name, u8("An")}) {
        SCOPED_TRACE(name.left(20).toStdString());
        w.set_display_name(name);
        QTest::qWait(100);
        EXPECT_EQ(w.width(), width_short) << "the name changed the window's width";
        // A screen narrower than the nine buttons (Wine's is 1024 px) leaves the window at
        // the buttons' width, from the area's left edge; any other screen holds it whole.
        const bool room = w.minimumSizeHint().width() <= avail.width();
        if (room) {
            EXPECT_LE(w.frameGeometry().width(), avail.width());
            EXPECT_TRUE(avail.contains(w.frameGeometry())) << "the window left the screen";
            for (const char* key : {"call_teacher", "uninstall"}) {
                QToolButton* b = w.button(key);
                const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
                EXPECT_TRUE(avail.contains(r)) << key << " is off the screen";
            }
            EXPECT_TRUE(avail.contains(
                QRect(w.max_button()->mapToGlobal(QPoint(0, 0)), w.max_button()->size())));
        } else {
            EXPECT_EQ(w.width(), w.minimumSizeHint().width());
            EXPECT_EQ(w.frameGeometry().left(), avail.left());
        }
        EXPECT_EQ(w.name_label()->text(), u8("👤 ") + name.trimmed());
        EXPECT_EQ(w.name_label()->toolTip(), u8("👤 ") + name.trimmed());
    }
    // The short name shows whole; the long one is cut.
    auto* label = static_cast<noru::NameLabel*>(w.name_label());
    EXPECT_EQ(label->shown_text(), u8("👤 An"));
    w.set_display_name(long_name);
    EXPECT_TRUE(label->shown_text().endsWith(u8("…")));
    EXPECT_LT(label->shown_text().size(), 200);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shown_text()), label->width());
}

// A window placed partly off the screen comes back inside it when shown.
TEST(ClientWindowName, ShownInsideTheAvailableArea) {
    ClientWindow w;
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    w.move(avail.right() - 50, avail.bottom() - 40);
    w.show_normal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    if (w.minimumSizeHint().width() <= avail.width())
        EXPECT_TRUE(avail.contains(w.frameGeometry()));
    else
        EXPECT_EQ(w.frameGeometry().left(), avail.left());
    EXPECT_GE(w.frameGeometry().top(), avail.top());
    EXPECT_LE(w.frameGeometry().bottom(), avail.bottom());
}

TEST(ClientWindowTray, MenuEntriesAndActions) {
    ClientWindow w;
    ASSERT_NE(w.tray_icon, nullptr);
    EXPECT_FALSE(w.tray_icon->icon().pixmap(32, 32).isNull());
    ASSERT_EQ(w.tray_icon->contextMenu(), w.tray_menu());

    QStringList texts;
    for (QAction* a : w.tray_menu()->actions()) texts << (a->isSeparator() ? "---" : a->text());
    const QStringList expected = {u8("📞 Gọi giáo viên"),
                                  "---",
                                  u8("🎙 Thiết bị âm thanh…"),
                                  "---",
                                  u8("⏺ Bắt đầu ghi âm"),
                                  u8("Hiện cửa sổ"),
                                  u8("Ẩn cửa sổ"),
                                  "---",
                                  u8("Thoát chương trình")};
    EXPECT_EQ(texts, expected);

    auto action = [&](const char* text) -> QAction* {
        for (QAction* a : w.tray_menu()->actions())
            if (a->text() == u8(text)) return a;
        return nullptr;
    };

    // Call-teacher: one handler serves the button and the tray entry; blocking disables both.
    int calls = 0;
    w.on_call_teacher([&] { ++calls; });
    w.button("call_teacher")->click();
    action("📞 Gọi giáo viên")->trigger();
    EXPECT_EQ(calls, 2);
    w.set_call_teacher_enabled(false);
    EXPECT_FALSE(w.button("call_teacher")->isEnabled());
    EXPECT_FALSE(action("📞 Gọi giáo viên")->isEnabled());
    w.button("call_teacher")->click();
    EXPECT_EQ(calls, 2);
    w.set_call_teacher_enabled(true);
    EXPECT_TRUE(action("📞 Gọi giáo viên")->isEnabled());

    // Show and hide from the tray; only a double-click on the icon brings the window back.
    action("Hiện cửa sổ")->trigger();
    settle();
    EXPECT_TRUE(w.isVisible());
    action("Ẩn cửa sổ")->trigger();
    settle();
    EXPECT_FALSE(w.isVisible());
    emit w.tray_icon->activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_FALSE(w.isVisible());
    emit w.tray_icon->activated(QSystemTrayIcon::DoubleClick);
    settle();
    EXPECT_TRUE(w.isVisible());
}

TEST(ClientWindowBlocks, ChatAndSendFileTooltips) {
    ClientWindow w;
    w.set_chat_enabled(false);
    EXPECT_FALSE(w.button("chat")->isEnabled());
    EXPECT_EQ(w.button("chat")->toolTip(), u8("Giáo viên đang chặn nhắn tin"));
    w.set_chat_enabled(true);
    EXPECT_TRUE(w.button("chat")->isEnabled());
    EXPECT_EQ(w.button("chat")->toolTip(), u8("Nhắn tin với giáo viên"));

    w.set_send_file_enabled(false);
    EXPECT_FALSE(w.send_file_allowed());
    EXPECT_FALSE(w.button("send_file")->isEnabled());
    EXPECT_EQ(w.button("send_file")->toolTip(), u8("Giáo viên đang tạm chặn chức năng gửi tệp"));
    w.set_send_file_enabled(true);
    EXPECT_TRUE(w.send_file_allowed());
    EXPECT_EQ(w.button("send_file")->toolTip(), u8("Gửi tệp bất kỳ cho giáo viên"));

    int chats = 0;
    w.on_chat([&] { ++chats; });
    w.button("chat")->click();
    EXPECT_EQ(chats, 1);
}

TEST(ClientWindowSendFile, FlowCases) {
    use_qt_file_dialog();
    noru::test::TempDir dir;
    const std::string file = dir.file("bai_tap.txt");
    noru::test::write_file(file, "x");
    const QString qfile = QString::fromStdString(file);

    struct Case {
        const char* what;
        bool install_callback;
        bool block_while_dialog_open;
        bool block_inside_callback;
        QString expected_box;  // empty: no box after the file dialog
        bool expect_sent;
        bool enabled_after;
    };
    const Case cases[] = {
        {"allowed", true, false, false, QString(), true, true},
        {"blocked while the dialog is open", true, true, false,
         u8("Giáo viên đang chặn chức năng gửi tệp."), false, false},
        {"blocked right after the hand-off", true, false, true, QString(), true, false},
        {"no callback yet", false, false, false, u8("Chưa sẵn sàng kết nối tới giáo viên."), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientWindow w;
        w.show();
        settle();
        QStringList sent;
        bool enabled_during_callback = true;
        if (c.install_callback) {
            w.on_send_file([&](const QString& p) {
                sent << p;
                enabled_during_callback = w.button("send_file")->isEnabled();
                if (c.block_inside_callback) w.set_send_file_enabled(false);
            });
        }
        QString file_dialog_title;
        QString seen_box;
        std::vector<std::function<void(QWidget*)>> handlers;
        handlers.push_back([&](QWidget* m) {
            auto* fd = qobject_cast<QFileDialog*>(m);
            ASSERT_NE(fd, nullptr) << "expected the file dialog";
            file_dialog_title = fd->windowTitle();
            if (c.block_while_dialog_open) w.set_send_file_enabled(false);
            choose_file(fd, qfile);
        });
        if (!c.expected_box.isEmpty()) {
            handlers.push_back([&](QWidget* m) {
                seen_box = box_text(m);
                close_box(m);
            });
        }
        int seen = drive_modals([&] { w.button("send_file")->click(); }, handlers);
        EXPECT_EQ(seen, static_cast<int>(handlers.size()));
        EXPECT_EQ(file_dialog_title, u8("Chọn tệp để gửi"));
        EXPECT_EQ(seen_box, c.expected_box);
        if (c.expect_sent) {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(QFileInfo(sent[0]).canonicalFilePath(), QFileInfo(qfile).canonicalFilePath());
            EXPECT_FALSE(enabled_during_callback) << "button must be disabled during the hand-off";
        } else {
            EXPECT_TRUE(sent.isEmpty());
        }
        settle();
        EXPECT_EQ(w.button("send_file")->isEnabled(), c.enabled_after);
    }
}

TEST(ClientWindowSendFile, CancelledDialogSendsNothing) {
    use_qt_file_dialog();
    ClientWindow w;
    int sent = 0;
    w.on_send_file([&](const QString&) { ++sent; });
    int seen = drive_modals([&] { w.button("send_file")->click(); },
                            {[](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); }});
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(sent, 0);
    settle();
    EXPECT_TRUE(w.button("send_file")->isEnabled());
}

TEST(ClientWindowTitleBar, DoubleClickMaximisesAndDragMoves) {
    ClientWindow w;
    w.show_normal();
    settle();
    auto* bar = w.findChild<QWidget*>("TitleBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 40);

    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QPoint local = bar->mapFromGlobal(global);
        Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent ev(type, local, global, b, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar, &ev);
    };

    // Drag in the normal state: the window follows the pointer by the remembered offset.
    w.move(200, 150);
    settle();
    const QPoint start = w.frameGeometry().topLeft();
    const QPoint grab = bar->mapToGlobal(QPoint(60, 20));
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(37, 21), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grab + QPoint(37, 21), Qt::NoButton);
    settle();
    EXPECT_EQ(w.pos(), start + QPoint(37, 21));
    // Moving after the release does nothing.
    const QPoint after = w.pos();
    send(QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(w.pos(), after);

    // Double-click maximises; a drag then does nothing; a second double-click restores.
    send(QEvent::MouseButtonDblClick, grab, Qt::LeftButton);
    settle();
    EXPECT_TRUE(w.is_maximized_flag());
    EXPECT_TRUE(w.isMaximized());
    EXPECT_EQ(w.max_button()->text(), u8("❐"));
    const QPoint max_pos = w.pos();
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(50, 50), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grab + QPoint(50, 50), Qt::NoButton);
    EXPECT_EQ(w.pos(), max_pos);
    send(QEvent::MouseButtonDblClick, grab, Qt::LeftButton);
    settle();
    EXPECT_FALSE(w.is_maximized_flag());
    EXPECT_FALSE(w.isMaximized());
    EXPECT_EQ(w.max_button()->text(), u8("□"));
}

TEST(ClientWindowClose, CloseHidesAndStateSurvives) {
    QPointer<ClientWindow> w = new ClientWindow();
    w->show_normal();
    settle();
    w->set_display_name(u8("Minh"));
    w->set_chat_enabled(false);
    EXPECT_FALSE(w->close()) << "the close must be refused";
    settle();
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->tray_icon != nullptr);

    ClientWindow::show_remote_window();
    settle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->name_label()->text(), u8("👤 Minh"));
    EXPECT_FALSE(w->button("chat")->isEnabled());
    ClientWindow::hide_remote_window();
    settle();
    EXPECT_FALSE(w->isVisible());
    delete w;
    EXPECT_EQ(ClientWindow::instance(), nullptr);
    // Without a window the class-level calls do nothing.
    ClientWindow::show_remote_window();
    ClientWindow::hide_remote_window();
}

// The background picture is decoded only while the window is on screen: hidden in the tray
// for most of the day, the agent holds no full-screen picture.
TEST(ClientWindowBackground, PictureOnlyWhileShownAndDrawn) {
    ClientWindow w;
    auto* panel = dynamic_cast<noru::BackgroundPanel*>(w.centralWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->picture_loaded());
    w.show_normal();
    settle();
    EXPECT_TRUE(panel->picture_loaded()) << "img/bg.jpg not readable beside the binary";
    EXPECT_LE(panel->picture_bytes(), qint64(panel->width()) * panel->height() * 4)
        << "more than the visible part decoded";
    // The picture is drawn: the panel's centre is not the plain fallback colour, and stays
    // drawn when the window grows (a larger part decoded) and shrinks again (the part kept).
    auto centre_drawn = [panel] {
        const QImage shot = panel->grab().toImage();
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return (centre.rgb() & 0xffffff) != (QColor("#eef8fa").rgb() & 0xffffff);
    };
    EXPECT_TRUE(centre_drawn());
    const QSize start = w.size();
    const QImage before = panel->grab().toImage();
    const qint64 small = panel->picture_bytes();
    w.resize(start + QSize(300, 200));
    settle();
    EXPECT_GT(panel->picture_bytes(), small);
    EXPECT_TRUE(centre_drawn());
    const qint64 large = panel->picture_bytes();
    w.resize(start);
    settle();
    EXPECT_EQ(panel->picture_bytes(), large);
    EXPECT_TRUE(panel->grab().toImage() == before) << "the kept part is drawn elsewhere";
    w.hide();
    settle();
    EXPECT_FALSE(panel->picture_loaded());
}

TEST(ClientWindowVisibility, TableHidesBoundItems) {
    ClientWindow w;
    w.show();
    settle();
    w.apply_visibility({{"chat", false}, {"tray_devices", false}, {"uninstall", true}});
    settle();
    EXPECT_FALSE(w.button("chat")->isVisible());
    EXPECT_TRUE(w.button("uninstall")->isVisible());
    EXPECT_TRUE(w.button("record")->isVisible()) << "a missing key counts as visible";
    for (QAction* a : w.tray_menu()->actions()) {
        if (a->text() == u8("🎙 Thiết bị âm thanh…")) {
            EXPECT_FALSE(a->isVisible());
        }
        if (a->text() == u8("Thoát chương trình")) {
            EXPECT_TRUE(a->isVisible());
        }
    }
    w.apply_visibility();
    EXPECT_TRUE(w.button("chat")->isVisible());
}

// Without any recording or saved device: each recording entry point answers with its box
// or the device dialog, and the record toggle ends unchecked.
TEST(ClientWindowRecording, EntryPointsWithNothingRecordedYet) {
    noru::test::TempDir home;
    EnvGuard data("XDG_DATA_HOME");
    EnvGuard config("XDG_CONFIG_HOME");
    EnvGuard local("LOCALAPPDATA");
    for (EnvGuard* g : {&data, &config, &local}) g->set(home.path().c_str());
    ClientWindow w;
    QAction* tray_devices = nullptr;
    QAction* tray_record = nullptr;
    for (QAction* a : w.tray_menu()->actions()) {
        if (a->text() == u8("🎙 Thiết bị âm thanh…")) tray_devices = a;
        if (a->text() == u8("⏺ Bắt đầu ghi âm")) tray_record = a;
    }
    ASSERT_TRUE(tray_devices && tray_record);

    const auto reject = [](QWidget* m) {
        EXPECT_EQ(m->windowTitle(), u8("Thiết bị âm thanh"));
        qobject_cast<QDialog*>(m)->reject();
    };
    struct Step {
        QString title;
        QString text;  // empty: the device dialog, cancelled
    };
    // Windows looks for ffmpeg.exe first, and there is none beside the test or on its path;
    // elsewhere the cancelled dialog leaves no loopback.
    const bool win = noru::platform::is_windows;
    const QString why = win ? u8("Không tìm thấy ffmpeg.exe")
                            : u8("Không tìm thấy thiết bị âm thanh máy. Trên Linux hãy chọn "
                                 "nguồn có đuôi '.monitor' (vd: ...monitor) trong phần Thiết bị "
                                 "âm thanh.");
    std::vector<Step> record_steps = {
        {u8("Lỗi ghi âm"), why},
        {u8("Lỗi ghi âm"), why + "\n\n" + u8("Mở cài đặt thiết bị để chọn lại không?")},
    };
    std::vector<Step> dialog_steps = {{u8("Thiết bị âm thanh"), QString()}};
    if (win)
        dialog_steps.insert(dialog_steps.begin(),
                            {u8("Lỗi"), u8("Không tìm thấy ffmpeg để liệt kê thiết bị.")});
    else
        record_steps.insert(record_steps.begin(), dialog_steps.begin(), dialog_steps.end());
    const std::vector<std::pair<const char*, std::function<void()>>> devices = {
        {"devices button", [&] { w.button("pick_devices")->click(); }},
        {"tray devices", [&] { tray_devices->trigger(); }},
    };
    std::vector<std::tuple<const char*, std::function<void()>, std::vector<Step>>> cases = {
        {"record button", [&] { w.button("record")->click(); }, record_steps},
        {"tray record", [&] { tray_record->trigger(); }, record_steps},
        {"play button",
         [&] { w.button("play_record")->click(); },
         {{u8("Phát ghi âm"), u8("Chưa có file ghi âm nào để phát.")}}},
        {"save button",
         [&] { w.button("save_record")->click(); },
         {{u8("Lưu ghi âm"), u8("Chưa có file ghi âm nào để lưu.")}}},
    };
    for (const auto& [what, trigger] : devices) cases.emplace_back(what, trigger, dialog_steps);
    for (const auto& [what, trigger, steps] : cases) {
        SCOPED_TRACE(what);
        std::vector<std::function<void(QWidget*)>> handlers;
        for (const Step& st : steps) {
            handlers.push_back([st, reject](QWidget* m) {
                if (st.text.isEmpty()) return reject(m);
                EXPECT_EQ(m->windowTitle(), st.title);
                EXPECT_EQ(box_text(m), st.text);
                auto* box = qobject_cast<QMessageBox*>(m);
                // The question after a failed start answers No: the dialog is not wanted again.
                if (box && box->standardButtons() & QMessageBox::No) {
                    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
                    box->button(QMessageBox::No)->click();
                    return;
                }
                close_box(m);
            });
        }
        EXPECT_EQ(drive_modals(trigger, handlers), static_cast<int>(steps.size()));
        EXPECT_FALSE(w.button("record")->isChecked());
        EXPECT_TRUE(w.button("record")->isEnabled());
        EXPECT_EQ(tray_record->text(), u8("⏺ Bắt đầu ghi âm"));
        EXPECT_TRUE(w.button("pick_devices")->isEnabled());
    }
}

TEST(ClientWindowScreenshot, SavedAsArtifact) {
    EnvGuard username("USERNAME");
    username.set("hocvien01");
    ClientWindow w;
    w.set_display_name(u8("Nguyễn Văn A"));
    w.show_normal();
    settle();
    QTest::qWait(100);
    QImage img = w.grab().toImage();
    ASSERT_FALSE(img.isNull());

    const char* env = std::getenv("NORU_ARTIFACTS");
    QDir out(env && *env ? QString::fromLocal8Bit(env) : QDir::currentPath());
    out.mkpath(".");
    const QString path = out.filePath("client_window.png");
    ASSERT_TRUE(img.save(path)) << path.toStdString();
    std::cout << "screenshot: " << path.toStdString() << std::endl;

    // The title bar is painted in its colour, the rounded corner stays transparent, and the
    // name label is orange.
    EXPECT_EQ(img.pixelColor(img.width() / 2, 20).name(), QString("#07a5bd"));
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
    QLabel* name = w.name_label();
    QRect r(name->mapTo(&w, QPoint(0, 0)), name->size());
    int orange = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 140 && c.blue() < 80) ++orange;
        }
    EXPECT_GT(orange, 20) << "name label text not painted in its colour";
}
