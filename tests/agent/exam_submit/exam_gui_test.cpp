// The bus's showResult reaches the teacher's report on the GUI thread.
#include "exam/exam_gui.h"

#include <thread>

#include <QByteArray>
#include <QTimer>

#include <gtest/gtest.h>

#include "exam/exam_submit.h"
#include "exam/teacher_report.h"
#include "platform/net.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

TEST(ExamGuiShowResult, OpensTheTeachersPage) {
    std::vector<std::string> opened;
    exam::set_report_opener([&](const std::string& p, std::string*) {
        opened.push_back(p);
        return true;
    });
    ExamGui gui;
    const QByteArray b64 =
        QByteArray(R"({"title": "T", "html": "<b>9/10</b>"})")
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    testing::internal::CaptureStdout();
    gui.showResult(QString::fromLatin1(b64));
    const std::string printed = testing::internal::GetCapturedStdout();
    exam::set_report_opener(nullptr);
    ASSERT_EQ(opened.size(), 1u) << printed;
    EXPECT_EQ(test::read_file(opened[0]), "<b>9/10</b>");
    EXPECT_EQ(printed, "[result] opened: " + opened[0] + " (T)\n");
    platform::remove_file(opened[0]);
}

// The fallback upload waits for the console's reply (here a console that takes the record and
// never answers): the GUI thread goes on with its timers meanwhile.
TEST(ExamSubmitOffTheGuiThread, TheEventLoopRunsDuringTheFallbackUpload) {
    std::string err;
    auto listener = platform::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
    ASSERT_TRUE(listener.valid()) << err;
    platform::TcpSocket accepted;
    std::thread console([&] { accepted = listener.accept(5000); });
    exam::SubmitSettings s;
    s.port = listener.port();
    s.server_ip = "127.0.0.1";
    s.computer = "PC01";
    s.timeout_ms = 1500;
    std::vector<std::string> told;
    s.notify = [&](const std::string&, const std::string& text, bool) { told.push_back(text); };
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    testing::internal::CaptureStdout();
    const auto o = exam::submit_off_the_gui_thread(noru::ordered_json{{"type", "exam_result"}},
                                                   "10A1", nullptr, s);
    testing::internal::GetCapturedStdout();
    console.join();
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(told, std::vector<std::string>{"Đã nộp bài thành công!"});
    // 1.5 s of reply wait at 20 ms a tick; a blocked GUI thread would count none.
    EXPECT_GT(ticks, 10);
}

}  // namespace
}  // namespace noru
