// The student's send as the bus drives it: the GUI object starts the upload on a transfer
// thread, whose progress dialog and boxes come back through the bus on the GUI thread. The
// console is the simulator.
#include "messages/file_sender.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>

#include <gtest/gtest.h>

#include "console_sim/sim_console.h"
#include "core/agent_context.h"
#include "core/connection.h"
#include "core/ui_bus.h"
#include "messages/boxes.h"
#include "messages/transfers.h"
#include "support/agent_fixtures.h"
#include "support/test_util.h"
#include "support/widget_util.h"

namespace noru {
namespace {

using test::box_with_title;
using test::pump_until;

class SendThroughTheBus : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.proc.dump();
        constexpr auto Q = Qt::QueuedConnection;
        QObject::connect(&bus_, &UiBus::info, &boxes_, &Boxes::info, Q);
        QObject::connect(&bus_, &UiBus::showProgress, &boxes_, &Boxes::showProgress, Q);
        QObject::connect(&bus_, &UiBus::closeProgress, &boxes_, &Boxes::closeProgress, Q);
        std::string err;
        ASSERT_TRUE(pair_.open(&err)) << err;
        set_current_sock(pair_.conn);  // the console's address is its peer, 127.0.0.1
    }
    void TearDown() override {
        transfers::stop();
        set_current_sock(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w)) w->close();
        test::pump(20);
    }
    std::unique_ptr<FileSender> sender(int timeout_ms, bool allowed = true) {
        file_upload::SendSettings s;
        s.port = sim_.file;
        s.timeout_ms = timeout_ms;
        return std::make_unique<FileSender>([allowed] { return allowed; }, &bus_,
                                            agent_.connections, s);
    }
    QString box_text() {
        QMessageBox* b = box_with_title("Gửi tệp");
        return b ? b->text() : QString();
    }

    test::ScopedHome home_;  // no display name from the machine's own profile
    test::SimConsole sim_;
    test::TempDir dir_;
    UiBus bus_;
    AgentContext agent_;
    Boxes boxes_;
    test::LoopbackPair pair_;
};

TEST_F(SendThroughTheBus, TheFileReachesTheConsoleAndTheStudentIsTold) {
    test::write_file(dir_.file("bài làm.docx"), "nội dung");
    auto s = sender(5000);
    s->send(QString::fromStdString(dir_.file("bài làm.docx")));
    ASSERT_TRUE(pump_until([&] { return !box_text().isEmpty(); }, 10000)) << sim_.proc.dump();
    EXPECT_EQ(box_text(), "✅ Đã gửi: bài làm.docx");
    EXPECT_TRUE(sim_.wait("FILERECV 1 name=bài làm.docx size=10 ")) << sim_.proc.dump();
    EXPECT_TRUE(pump_until([&] { return boxes_.progress_dialog("sendfile") == nullptr; }));
}

TEST_F(SendThroughTheBus, TheBusyBoxStaysWhileTheConsoleIsSilent) {
    sim_.directive("file_reply none");
    ASSERT_TRUE(sim_.wait("FILEREPLY none"));
    test::write_file(dir_.file("x.txt"), "12345");
    auto s = sender(1500);
    s->send(QString::fromStdString(dir_.file("x.txt")));
    ASSERT_TRUE(pump_until([&] {
        QProgressDialog* d = boxes_.progress_dialog("sendfile");
        return d && d->isVisible();
    }));
    QProgressDialog* d = boxes_.progress_dialog("sendfile");
    EXPECT_EQ(d->windowTitle(), "Gửi tệp");
    EXPECT_EQ(d->findChild<QLabel*>()->text(), "⏫ Đang gửi: x.txt (5 bytes)");
    ASSERT_TRUE(pump_until([&] { return !box_text().isEmpty(); }, 10000));
    EXPECT_EQ(box_text(), "⚠️ Gửi xong nhưng phản hồi lạ: (trống)");
    EXPECT_TRUE(pump_until([&] { return boxes_.progress_dialog("sendfile") == nullptr; }));
}

TEST_F(SendThroughTheBus, BlockedSendingSendsNothing) {
    test::write_file(dir_.file("y.txt"), "y");
    auto s = sender(5000, /*allowed=*/false);
    s->send(QString::fromStdString(dir_.file("y.txt")));
    ASSERT_TRUE(pump_until([&] { return !box_text().isEmpty(); }));
    EXPECT_EQ(box_text(), "Giáo viên đang chặn chức năng gửi tệp.");
    EXPECT_EQ(transfers::running(), 0u);
    EXPECT_TRUE(sim_.lines_with("FILEHDR").empty()) << sim_.proc.dump();
}

}  // namespace
}  // namespace noru
