// The installer window under a real X server, driving the real worker thread.
#include "installer_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"
#include "install_worker.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/file.h"

namespace ins = noru::installer;
namespace pf = noru::platform;
using noru::test::PayloadRoom;
using noru::test::pjoin;

namespace {

bool pump_until(const std::function<bool()>& cond, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

struct Box {
    QMessageBox::Icon icon;
    QString title, text;
};

// The window with its boxes, elevation and exit recorded instead of shown or done.
struct Ui {
    explicit Ui(const ins::InstallSetup& s) : w(s) {
        w.is_admin = [] { return true; };
        w.show_box = [this](QMessageBox::Icon i, const QString& t, const QString& x) {
            boxes.push_back({i, t, x});
        };
        w.elevate = [this](const QString& p, const QString& a) { elevated.push_back({p, a}); };
        w.exit_program = [this](int c) { exits.push_back(c); };
        w.show();
    }
    ins::InstallerUI w;
    std::vector<Box> boxes;
    std::vector<std::pair<QString, QString>> elevated;
    std::vector<int> exits;
};

void save_artifact(QWidget& w, const char* name) {
    const auto dir = pf::env_get("NORU_ARTIFACTS");
    if (!dir || dir->empty()) return;
    pf::make_dirs(*dir);
    w.grab().save(QString::fromStdString(pjoin({*dir, name})));
}

TEST(InstallerUI, LayoutWithAndWithoutPictures) {
    for (bool pictures : {true, false}) {
        SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
        PayloadRoom room;
        if (pictures) {
            pf::make_dirs(pjoin({room.carried, "assets"}));
            QImage bg(100, 50, QImage::Format_RGB32);
            bg.fill(QColor("#4a7bd0"));
            ASSERT_TRUE(
                bg.save(QString::fromStdString(ins::asset_path(room.carried, "bg_installer.jpg"))));
            QImage logo(520, 190, QImage::Format_ARGB32);
            logo.fill(QColor("#ffcc00"));
            ASSERT_TRUE(
                logo.save(QString::fromStdString(ins::asset_path(room.carried, "logo.png"))));
        }
        Ui ui(room.setup());
        EXPECT_EQ(ui.w.windowTitle(), "Application Installer");
        EXPECT_EQ(ui.w.size(), QSize(520, 260));
        EXPECT_EQ(ui.w.minimumSize(), ui.w.maximumSize());
        EXPECT_EQ(ui.w.statusLabel()->text(), QString::fromUtf8("🟢 Ready."));
        EXPECT_EQ(ui.w.detailLabel()->text(), "");
        EXPECT_TRUE(ui.w.detailLabel()->wordWrap());
        EXPECT_EQ(ui.w.progressBar()->value(), 0);
        EXPECT_EQ(ui.w.progressBar()->maximum(), 100);
        EXPECT_EQ(ui.w.progressBar()->height(), 18);
        EXPECT_EQ(ui.w.startButton()->text(), QString::fromUtf8("🚀 Start install"));
        EXPECT_EQ(ui.w.cancelButton()->text(), QString::fromUtf8("❌ Cancel"));
        EXPECT_TRUE(ui.w.startButton()->isEnabled());
        auto* title = ui.w.findChild<QLabel*>("title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), "Student version installer");
        auto* logo = ui.w.findChild<QLabel*>("logo");
        if (pictures) {
            ASSERT_NE(logo, nullptr);
            EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).size(),
                      QSize(260, 95));  // fitted, aspect kept
            const QPixmap bg = ui.w.palette().brush(QPalette::Window).texture();
            EXPECT_EQ(bg.size(), QSize(520, 260));  // stretched over the whole window
            const QColor mid = bg.toImage().pixelColor(260, 130);  // JPEG: nearly the colour
            EXPECT_NEAR(mid.red(), 0x4a, 4);
            EXPECT_NEAR(mid.green(), 0x7b, 4);
            EXPECT_NEAR(mid.blue(), 0xd0, 4);
            save_artifact(ui.w, "installer_ui_ready.png");
        } else {
            EXPECT_EQ(logo, nullptr);
        }
    }
}

TEST(InstallerUI, LinesFollowTheWorkerToTheEnd) {
    pf::env_set("NORU_STANDIN_EXIT", "0");
    PayloadRoom room;
    room.add(pjoin({"img", "a.png"}), std::string(4000, 'a'));
    room.add("Norudesk.exe", std::string(6000, 'n'));
    room.add_driver(ins::SCREEN_DRIVER);
    Ui ui(room.setup());
    ui.w.startButton()->click();
    EXPECT_FALSE(ui.w.startButton()->isEnabled());
    ins::InstallWorker* worker = ui.w.worker();
    ASSERT_NE(worker, nullptr);
    // Connected after the window's own slots, so these run once the window has updated.
    std::vector<QString> steps, mismatches;
    QObject::connect(worker, &ins::InstallWorker::step, &ui.w, [&](const QString& t) {
        steps.push_back(t);
        if (ui.w.statusLabel()->text() != t) mismatches.push_back("status " + t);
    });
    QObject::connect(worker, &ins::InstallWorker::progress, &ui.w, [&](int p, const QString& t) {
        if (ui.w.detailLabel()->text() != t || ui.w.progressBar()->value() != p)
            mismatches.push_back("detail " + t);
    });
    ASSERT_TRUE(pump_until([&] { return !ui.boxes.empty(); }));
    EXPECT_TRUE(mismatches.empty()) << mismatches.front().toStdString();
    EXPECT_EQ(steps.size(), 5u);
    EXPECT_EQ(ui.w.statusLabel()->text(), "Cleaning up desktop icons...");
    EXPECT_EQ(ui.w.detailLabel()->text(), "Finish");
    EXPECT_EQ(ui.w.progressBar()->value(), 100);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8("Hoàn tất"));
    EXPECT_EQ(ui.boxes[0].text, "Installation completed successfully.");
    EXPECT_FALSE(ui.w.isVisible());  // closed after the box
    EXPECT_EQ(ui.w.worker(), nullptr);
}

TEST(InstallerUI, FailureShowsTheErrorAndAllowsARetry) {
    PayloadRoom room;
    noru::platform::remove_tree(room.payload);
    Ui ui(room.setup());
    ui.w.startButton()->click();
    ASSERT_TRUE(pump_until([&] { return !ui.boxes.empty(); }));
    EXPECT_EQ(ui.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8("Lỗi"));
    EXPECT_EQ(ui.boxes[0].text.toStdString(), "Không tìm thấy payload: " + room.payload);
    EXPECT_TRUE(ui.w.startButton()->isEnabled());
    EXPECT_TRUE(ui.w.isVisible());

    // The retry runs once the payload is there.
    room.add("a.txt", "a");
    ui.w.startButton()->click();
    ASSERT_TRUE(pump_until([&] { return ui.boxes.size() == 2; }));
    EXPECT_EQ(ui.boxes[1].title, QString::fromUtf8("Hoàn tất"));
}

TEST(InstallerUI, WithoutAdminRightsRestartsElevated) {
    PayloadRoom room;
    room.add("a.txt", "a");
    Ui ui(room.setup());
    ui.w.is_admin = [] { return false; };
    ui.w.startButton()->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8("Quyền Admin"));
    EXPECT_EQ(ui.boxes[0].text, QString::fromUtf8("Cần quyền Administrator để cài đặt."));
    ASSERT_EQ(ui.elevated.size(), 1u);
    const QString exe = QString::fromStdString(pf::executable_path());
    EXPECT_EQ(ui.elevated[0].first, exe);
    EXPECT_TRUE(ui.elevated[0].second.startsWith("\"" + exe + "\""))
        << ui.elevated[0].second.toStdString();
    EXPECT_EQ(ui.exits, std::vector<int>{0});
    EXPECT_EQ(ui.w.worker(), nullptr);
    EXPECT_FALSE(noru::test::exists(pjoin({room.dest, "a.txt"})));
}

TEST(InstallerUI, CloseIsRefusedWhileTheWorkerRuns) {
    PayloadRoom room;
    room.add("a.txt", "a");
    room.add_driver(ins::SCREEN_DRIVER);
    // The stand-in driver waits until it is killed.
    room.add(pjoin({"drivers", std::string(ins::SCREEN_DRIVER) + ".hold"}), "");
    Ui ui(room.setup());
    ui.w.startButton()->click();
    ASSERT_TRUE(pump_until([&] { return room.driver_ran(ins::SCREEN_DRIVER); }));
    ASSERT_TRUE(pump_until(
        [&] { return ui.w.statusLabel()->text() == "Installing NORU Screen Capture..."; }));
    save_artifact(ui.w, "installer_ui_installing.png");

    ui.w.cancelButton()->click();
    EXPECT_TRUE(ui.w.cancelButton()->isEnabled());
    EXPECT_TRUE(ui.w.isVisible());
    ASSERT_NE(ui.w.worker(), nullptr);
    EXPECT_TRUE(ui.w.worker()->isRunning());

    // Let the driver end: the worker finishes and the window goes.
    const std::string rec = noru::test::read_file(
        pjoin({room.dest, "drivers", std::string(ins::SCREEN_DRIVER) + ".starts"}));
    const auto pid = static_cast<uint32_t>(std::stoul(rec.substr(4)));
    ASSERT_TRUE(pf::kill_process(pid));
    ASSERT_TRUE(pump_until([&] { return !ui.boxes.empty(); }));
    EXPECT_EQ(ui.boxes[0].title, QString::fromUtf8("Hoàn tất"));
    EXPECT_FALSE(ui.w.isVisible());
}

}  // namespace
