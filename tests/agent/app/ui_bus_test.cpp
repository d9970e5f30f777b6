// The bus connected to the feature objects under a real X server, with real loopback
// connections (the widgets themselves are tested in their own folders), and the rows
// of the command table that reach windows through it.

#include "app/ui_wiring.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "support/http_test_server.h"
#include "support/standin.h"
#include "support/test_util.h"
#include "platform/system_info.h"
#include "system/system_actions.h"
#include "app_fixtures.h"
#include "core/agent_context.h"
#include "core/connection.h"
#include "core/profile.h"
#include "core/ui_bus.h"
#include "messages/chat_window.h"
#include "messages/notice_dialog.h"
#include "support/widget_util.h"
#include "window/client_window.h"

namespace noru::app {
namespace {

using noru::test::box_with_title;
using noru::test::pump;
using noru::test::pump_until;
using noru::test::visible_top_level;

class BusTest : public testing::Test {
  protected:
    // The main window the features see; none unless a fixture has one.
    virtual ClientWindow* main_window() { return nullptr; }
    void SetUp() override {
        bus_holder_ = std::make_unique<UiBus>();
        bus_ = bus_holder_.get();
        agent_.bus = bus_;
        agent_.main_window = main_window();
        features_ = std::make_unique<FeatureWindows>(agent_);
        connect_bus(agent_, *features_);
        set_current_sock(nullptr);
    }
    void dispatch(const std::string& cmd, const ConnectionPtr& conn) {
        app::dispatch(cmd, conn, agent_);
    }
    void TearDown() override {
        set_current_sock(nullptr);
        // Leave no popup behind for the next test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w) || qobject_cast<BigNoticeDialog*>(w) ||
                w->objectName() == "attendDialog")
                w->close();
        }
        features_.reset();
        bus_holder_.reset();
        pump(20);
    }
    ConnectionPtr open_pair(test::LoopbackPair& pair) {
        std::string err;
        EXPECT_TRUE(pair.open(&err)) << err;
        return pair.conn;
    }

    test::ScopedHome home_;
    std::unique_ptr<UiBus> bus_holder_;
    UiBus* bus_ = nullptr;
    AgentContext agent_;
    std::unique_ptr<FeatureWindows> features_;
};

TEST_F(BusTest, SignalsFromAnotherThreadRunOnTheGuiThreadInOrder) {
    std::thread t([this] {
        emit bus_->showToast("một", "first");
        emit bus_->showToast("hai", "second");
    });
    t.join();
    EXPECT_EQ(features_->toast.widget(), nullptr);  // nothing ran on the emitting thread
    ASSERT_TRUE(pump_until([this] {
        auto* w = features_->toast.widget();
        return w && w->findChild<QLabel*>("toastTitle")->text() == "hai";
    }));
    EXPECT_EQ(features_->toast.widget()->thread(), QApplication::instance()->thread());
}

// A rename waits for its (here 30 s) hostnamectl on the system worker; the teacher's unlock
// sent after it is carried out at once on the control thread.
TEST_F(BusTest, UnlockIsNotHeldUpByASlowRename) {
    if (platform::is_windows) {
        // Windows renames through the elevated PowerShell script and its result file, which
        // this stand-in does not play; the workers' order and independence are shown on both
        // systems by core's Runner tests.
        GTEST_SKIP() << "the Windows rename script has no slow stand-in here";
    }
    noru::test::StandIns standins({"systemctl", "shutdown", "hostnamectl", "loginctl"});
    REQUIRE_STANDINS(standins);
    noru::test::TempDir scratch;
    noru::system::SystemTools tools;
    tools.rename.hosts_file = scratch.file("hosts");
    noru::test::write_file(tools.rename.hosts_file, "127.0.0.1\tlocalhost\n");
    noru::system::set_system_tools(tools);
    standins.delay("hostnamectl", 30000);

    std::atomic<long long> unlocked_at{0};
    QObject::connect(
        bus_, &UiBus::lockScreen, bus_,
        [&](bool lock) {
            if (!lock) unlocked_at = std::chrono::steady_clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    CommandRunner runner(command_table(), agent_);
    runner.submit("__rename_computer__|PC-01", nullptr);
    ASSERT_EQ(standins.wait_runs(1).at(0).name, "hostnamectl");  // the rename is waiting
    const auto sent = std::chrono::steady_clock::now();
    runner.submit("unlock_screen", nullptr);
    ASSERT_NE(unlocked_at.load(), 0);
    const auto delay = std::chrono::steady_clock::time_point(
                           std::chrono::steady_clock::duration(unlocked_at.load())) -
                       sent;
    EXPECT_LT(delay, std::chrono::seconds(1));
    EXPECT_EQ(runner.pending("system"), 1u);
    // The rename ends by itself; the stand-ins must outlive it.
    EXPECT_TRUE(noru::test::wait_until([&] { return runner.pending("system") == 0; },
                                       std::chrono::seconds(60)));
    EXPECT_TRUE(runner.stop(1000));
    noru::system::set_system_tools({});
}

// The exam document comes from a slow server a byte at a time: the exam worker waits for it
// while the GUI thread goes on turning its event loop; the dialog then opens from the bus.
TEST_F(BusTest, ExamDownloadLeavesTheGuiLoopTurning) {
    noru::test::HttpTestServer srv;
    ASSERT_TRUE(srv.ok());
    noru::test::HttpRoute slow(
        200, R"({"type":"exam","title":"Chậm","items":[{"type":"essay","question":"Viết"}]})");
    slow.drip_ms = 15;
    srv.route("/slow/exam.json", slow);
    int submits = 0;
    std::string got_class;
    features_->exam.make_submit = [&](ConnectionPtr, const QString& cls) {
        got_class = cls.toStdString();
        return [&](const exam::Json&) {
            ++submits;
            return true;
        };
    };
    features_->exam.open_report = [](const exam::Json&) {};
    auto dialog = [] {
        auto d = visible_top_level<exam::ExamStudentDialog>();
        return d.isEmpty() ? nullptr : d.first();
    };
    // Counts the turns of the GUI loop while the document is on its way, then, in the
    // dialog's own loop, submits.
    int turns_while_downloading = 0;
    bool submitted = false;
    QTimer loop;
    loop.setInterval(10);
    QObject::connect(&loop, &QTimer::timeout, [&] {
        // The confirmation (an unanswered question), then the one that says it went out.
        if (QMessageBox* box = box_with_title("Nộp bài")) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
            return;
        }
        exam::ExamStudentDialog* d = dialog();
        if (!d) {
            if (!srv.requests().empty()) ++turns_while_downloading;
        } else if (!submitted) {
            submitted = true;
            // Later, from the loop: the confirmation's own loop must see this timer again.
            QTimer::singleShot(0, d->submit_button(), &QPushButton::click);
        }
    });
    loop.start();
    CommandRunner runner(command_table(), agent_);
    runner.submit("__exam_open__|" + srv.url("/slow/exam.json") + "|class=10A1", nullptr);
    EXPECT_TRUE(pump_until([&] { return submits == 1 && !dialog(); }, 60000));
    EXPECT_GE(turns_while_downloading, 10);
    EXPECT_EQ(got_class, "10A1");
    EXPECT_TRUE(runner.stop(1000));
}

TEST_F(BusTest, ProgressDialogsAreKeyed) {
    emit bus_->showProgress("up1", "Gửi tệp", "Đang gửi a.txt");
    emit bus_->showProgress("up2", "Gửi tệp", "Đang gửi b.txt");
    emit bus_->showProgress("up1", "Gửi tệp 2", "Sắp xong a.txt");
    ASSERT_TRUE(pump_until([this] {
        return features_->boxes.progress_dialog("up1") && features_->boxes.progress_dialog("up2") &&
               features_->boxes.progress_dialog("up1")->labelText() == "Sắp xong a.txt";
    }));
    QProgressDialog* one = features_->boxes.progress_dialog("up1");
    QProgressDialog* two = features_->boxes.progress_dialog("up2");
    EXPECT_NE(one, two);
    EXPECT_EQ(one->windowTitle(), "Gửi tệp 2");
    EXPECT_EQ(two->labelText(), "Đang gửi b.txt");
    EXPECT_EQ(one->minimum(), 0);
    EXPECT_EQ(one->maximum(), 0);
    EXPECT_FALSE(one->isModal());

    QPointer<QProgressDialog> gone(one);
    emit bus_->closeProgress("up1");
    emit bus_->closeProgress("no-such-key");
    ASSERT_TRUE(pump_until(
        [&] { return features_->boxes.progress_dialog("up1") == nullptr && gone.isNull(); }));
    EXPECT_EQ(features_->boxes.progress_dialog("up2"), two);
    EXPECT_TRUE(two->isVisible());
    emit bus_->closeProgress("up2");
    pump_until([this] { return features_->boxes.progress_dialog("up2") == nullptr; });
}

TEST_F(BusTest, ChatTypedWithoutConnectionIsNotShownAsSent) {
    EXPECT_FALSE(send_chat(agent_.connections, "xin chào"));
    emit bus_->chatOpen();
    ChatWindow* chat = ChatWindow::instance();
    ASSERT_TRUE(pump_until([&] { return chat->isVisible(); }));
    chat->input()->setPlainText("xin chào");
    chat->send_current();
    EXPECT_EQ(chat->input()->toPlainText(), "xin chào");  // kept for another try
    EXPECT_TRUE(chat->history()->toPlainText().contains(ChatWindow::not_sent_note()));

    // Once connected, the same text goes out and the input empties.
    test::LoopbackPair pair;
    set_current_sock(open_pair(pair));
    chat->send_current();
    const std::string expect = "[CHAT] xin chào\n";
    EXPECT_EQ(pair.read(expect.size()), expect);
    EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
    chat->hide();
}

TEST_F(BusTest, ChatFollowsTheNewestConnectionAndAClosedOneFails) {
    test::LoopbackPair first, second;
    set_current_sock(open_pair(first));
    set_current_sock(open_pair(second));
    EXPECT_TRUE(send_chat(agent_.connections, "a|b"));
    const std::string line = "[CHAT] a\\pb\n";
    EXPECT_EQ(second.read(line.size()), line);
    EXPECT_FALSE(first.peer.wait_readable(100));
    EXPECT_FALSE(send_chat(agent_.connections, "  \n "));  // blank: nothing goes out

    second.conn->close();  // closed but not yet cleared by the control loop...
    testing::internal::CaptureStdout();
    EXPECT_FALSE(send_chat(agent_.connections, "x"));  // ...but writing on it fails and says so
    EXPECT_NE(testing::internal::GetCapturedStdout().find("send [CHAT] err: "), std::string::npos);
}

TEST_F(BusTest, TeacherMessageOpensChatAndTheReplyIsSent) {
    test::LoopbackPair pair;
    set_current_sock(open_pair(pair));
    ChatWindow* chat = ChatWindow::instance();
    chat->set_send_callback(nullptr);
    chat->hide();
    dispatch(R"(__chat_msg__|Chào\nem)", pair.conn);
    ASSERT_TRUE(pump_until([&] { return chat->isVisible(); }));
    EXPECT_TRUE(chat->history()->toPlainText().contains("Giáo viên:"));
    chat->input()->setPlainText("dạ");
    chat->send_current();
    const std::string line = "[CHAT] dạ\n";
    EXPECT_EQ(pair.read(line.size()), line);
    chat->hide();
}

TEST_F(BusTest, TwoNoticesOpenAndCloseIndependently) {
    dispatch("message Bài 1", nullptr);
    dispatch("message Bài 2", nullptr);
    ASSERT_TRUE(pump_until([this] { return features_->notices.open_count() == 2; }));
    auto notices = visible_top_level<BigNoticeDialog>();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->windowTitle(), "Thông báo từ giáo viên");
    QStringList texts{notices[0]->message_label()->text(), notices[1]->message_label()->text()};
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Bài 1", "Bài 2"}));
    notices[0]->close();
    ASSERT_TRUE(pump_until([this] { return features_->notices.open_count() == 1; }));
    EXPECT_TRUE(notices[1]->isVisible());
}

TEST_F(BusTest, UninstallRunsLaterOnTheGuiThread) {
    int runs = 0;
    features_->uninstall.set_handler([&runs] { ++runs; });
    dispatch("UNINSTALL_CLIENT", nullptr);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(pump_until([&] { return runs == 1; }));
}

TEST_F(BusTest, UnlockFormsEmitLockScreenFalse) {
    std::vector<bool> seen;
    QObject::connect(
        bus_, &UiBus::lockScreen, bus_, [&seen](bool lock) { seen.push_back(lock); },
        Qt::DirectConnection);
    for (const char* cmd : {"unlock_screen", R"(unlock_screen|{"lock":true})", "lock_screen off",
                            R"(lock_screen|{"lock":false})"}) {
        SCOPED_TRACE(cmd);
        seen.clear();
        dispatch(cmd, nullptr);
        EXPECT_EQ(seen, std::vector<bool>{false});
    }
}

TEST_F(BusTest, AttendanceCommandIsPrefilledWithTheStoredName) {
    ASSERT_TRUE(save_display_name("  Phạm C  "));
    test::LoopbackPair pair;
    dispatch("diem_danh", open_pair(pair));
    ASSERT_TRUE(pump_until([this] { return features_->attendance.dialog() != nullptr; }));
    EXPECT_EQ(features_->attendance.dialog()->findChild<QLineEdit*>("attendName")->text(),
              "Phạm C");
}

// The main window's switches driven by the console.
class WindowRowsTest : public BusTest {
  protected:
    ClientWindow* main_window() override { return window_; }
    static void SetUpTestSuite() { window_ = new ClientWindow(); }
    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
    }
    static ClientWindow* window_;
};
ClientWindow* WindowRowsTest::window_ = nullptr;

TEST_F(WindowRowsTest, BlockCommandsSwitchTheButtons) {
    struct Case {
        const char* cmd;
        const char* button;
        bool enabled;
    };
    const Case cases[] = {
        {"__raise_hand_block__|1", "call_teacher", false},
        {"__raise_hand_block__|TRUE", "call_teacher", true},
        {"__chat_block__|ON", "chat", false},
        {"__chat_block__|0", "chat", true},
        {"__sendfile_block__|TRUE", "send_file", false},
        {"__sendfile_block__|no", "send_file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        dispatch(c.cmd, nullptr);
        QToolButton* b = window_->button(c.button);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(pump_until([&] { return b->isEnabled() == c.enabled; }));
    }
    dispatch("__sendfile_block__|yes", nullptr);
    EXPECT_TRUE(pump_until([] { return !window_->send_file_allowed(); }));
    dispatch("__sendfile_block__|", nullptr);
    EXPECT_TRUE(pump_until([] { return window_->send_file_allowed(); }));
}

TEST_F(WindowRowsTest, SendFileTellsTheStudentWhatHappened) {
    struct Case {
        bool allowed;
        const char* text;
    };
    const Case cases[] = {
        {false, "Giáo viên đang chặn chức năng gửi tệp."},
        // Allowed: the upload starts on its own thread, which finds no console to send to.
        {true, "❌ Chưa xác định IP máy giáo viên."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        window_->set_send_file_enabled(c.allowed);
        emit bus_->sendFile("/tmp/x.txt");
        ASSERT_TRUE(pump_until([] { return box_with_title("Gửi tệp") != nullptr; }));
        EXPECT_EQ(box_with_title("Gửi tệp")->text(), c.text);
        box_with_title("Gửi tệp")->close();
        pump_until([] { return box_with_title("Gửi tệp") == nullptr; });
    }
    window_->set_send_file_enabled(true);
}

TEST_F(WindowRowsTest, NoticeAppearsWhileTheWindowIsHidden) {
    window_->hide();
    dispatch("message Nộp bài trước 10 giờ", nullptr);
    ASSERT_TRUE(pump_until([] { return !visible_top_level<BigNoticeDialog>().isEmpty(); }));
    EXPECT_EQ(visible_top_level<BigNoticeDialog>().first()->message_label()->text(),
              "Nộp bài trước 10 giờ");
}

TEST_F(WindowRowsTest, RaiseHandWithoutConnectionSaysWhy) {
    emit bus_->callTeacher();
    ASSERT_TRUE(pump_until([] { return box_with_title("Gọi giáo viên") != nullptr; }));
    EXPECT_EQ(box_with_title("Gọi giáo viên")->text(), "Lỗi: Chưa kết nối máy chủ");
}

TEST_F(WindowRowsTest, RaiseHandGoesOutOnTheCurrentConnection) {
    test::LoopbackPair pair;
    set_current_sock(open_pair(pair));
    emit bus_->callTeacher();
    const std::string expect = "[CMD]__raise_hand__\n";
    std::string got;
    ASSERT_TRUE(pump_until([&] {
        if (pair.peer.wait_readable(0)) got += pair.read(expect.size() - got.size());
        return got.size() >= expect.size();
    }));
    EXPECT_EQ(got, expect);
    EXPECT_EQ(box_with_title("Gọi giáo viên"), nullptr);
}

TEST_F(WindowRowsTest, ShowAndHideTheWindow) {
    dispatch("__show_remote_window__", nullptr);
    EXPECT_TRUE(pump_until([] { return window_->isVisible(); }));
    dispatch("__hide_remote_window__", nullptr);
    EXPECT_TRUE(pump_until([] { return !window_->isVisible(); }));
}

// A slot reached from another thread through a direct connection must stop the agent at once,
// not touch a window from the wrong thread.
TEST(GuiThreadDeathTest, ASlotReachedDirectlyFromAnotherThreadFailsTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            UiBus bus;
            Toast toast;
            QObject::connect(&bus, &UiBus::showToast, &toast, &Toast::show, Qt::DirectConnection);
            std::thread t([&bus] { emit bus.showToast("a", "b"); });
            t.join();
        },
        "GUI call off the GUI thread: Toast::show");
}

// Every signal of the bus reaches exactly one feature object.
TEST(BusWiring, EverySignalReachesOneFeature) {
    struct CountingBus : UiBus {
        using QObject::receivers;
    } bus;
    AgentContext agent;
    agent.bus = &bus;
    ClientWindow window;
    agent.main_window = &window;
    FeatureWindows features(agent);
    connect_bus(agent, features);
    const QMetaObject* mo = bus.metaObject();
    int signals_seen = 0;
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Signal) continue;
        ++signals_seen;
        SCOPED_TRACE(m.methodSignature().toStdString());
        EXPECT_EQ(bus.receivers(("2" + m.methodSignature()).constData()), 1);
    }
    EXPECT_EQ(signals_seen, 19);
}

}  // namespace
}  // namespace noru::app
