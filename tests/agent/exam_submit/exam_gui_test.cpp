// The bus's showResult reaches the teacher's report on the GUI thread.
#include "exam/exam_gui.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include "exam/teacher_report.h"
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

}  // namespace
}  // namespace noru
