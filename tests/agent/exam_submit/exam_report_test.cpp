// The student's report page: its structure and marks for a scored record, the student's
// name from the profile, and the file written to the report folder and opened.
#include "exam/exam_report.h"

#include <QDir>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/profile.h"
#include "exam/exam_collect.h"
#include "exam/exam_record.h"
#include "exam/teacher_report.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "support/test_util.h"

namespace noru::exam {
namespace {

ordered_json scored_record(const char* pass) {
    RecordInput in;
    in.title = "Ôn tập <1>";
    in.pass = ordered_json::parse(pass);
    in.questions = {
        {ordered_json::parse(R"({"type": "mcq_single", "question": "Chọn",
                                 "options": ["<b>A</b>", "B", "C"], "answer_index": 0})"),
         single_answer(0)},
        {ordered_json::parse(R"({"type": "mcq_multi", "question_html": "<p>Nhiều</p>",
                                 "options": ["m0", "m1", "m2"], "correct_indices": [0, 1]})"),
         multi_answer({1, 2})},
        {ordered_json::parse(R"({"type": "fill_blank", "question": "*a<b>|x* và *y*"})"),
         blanks_answer({"A<B> ", ""})},
        {ordered_json::parse(R"({"type": "matching", "left_items": ["L0", "L1"],
                                 "right_items": ["R0", "R1"]})"),
         matching_answer({0, -1})},
        {ordered_json::parse(R"({"type": "mcq_single", "options": ["k0", "k1"]})"),
         single_answer(1)},
    };
    return build_result_record(in);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ExamReport, PageStructureScoresAndMarks) {
    const std::string page =
        render_report(scored_record(R"({"type": "percent", "value": 40})"), "Nguyễn An");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<title>Kết quả</title>"), std::string::npos);
    for (const char* cls : {"class=\"wrap\"", "class=\"hdr\"", "class=\"exam-title\"",
                            "class=\"student\"", "class=\"score\"", "class=\"verdict pass\""})
        EXPECT_NE(page.find(cls), std::string::npos) << cls;
    EXPECT_NE(page.find("Ôn tập &lt;1&gt;"), std::string::npos);
    EXPECT_NE(page.find("👤 Nguyễn An"), std::string::npos);
    // 1 + 0 + 0.5 + 0.5 + 0 of 5: 40 % passes.
    EXPECT_NE(page.find("<div>Điểm</div><div class=\"value\">2/5</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"value\">Đạt</div>"), std::string::npos);
    EXPECT_NE(page.find("grid-template-columns:66% 17% 17%"), std::string::npos);
    EXPECT_NE(page.find("text-transform:uppercase"), std::string::npos);
    // Question lines.
    for (const char* line : {"Câu 1: (điểm 1/1)", "Câu 2: (điểm 0/1)", "Câu 3: (điểm 0.5/1)",
                             "Câu 4: (điểm 0.5/1)", "Câu 5: (điểm 0/1)"})
        EXPECT_NE(page.find(line), std::string::npos) << line;
    // Marks: right and chosen, right not chosen, wrong chosen.
    EXPECT_EQ(count(page, "✅ "), 2u);  // q1 A, q2 m1
    EXPECT_EQ(count(page, "✔ "), 1u);  // q2 m0
    EXPECT_EQ(count(page, "❌ "), 1u);  // q2 m2
    // The question without a key shows the chosen option only in bold.
    EXPECT_NE(page.find("<div style=\"font-weight:600;\">"), std::string::npos);
    // The option is markup, the typed text is escaped.
    EXPECT_NE(page.find("<b>A</b>"), std::string::npos);
    EXPECT_NE(page.find("A&lt;B&gt; </div>"), std::string::npos);
    EXPECT_NE(page.find("<code>a&lt;b&gt;</code>, <code>x</code>"), std::string::npos);
    EXPECT_NE(page.find("<th>Ô</th><th>Bài làm</th><th>Đáp án chấp nhận</th>"), std::string::npos);
    EXPECT_NE(page.find("<th>Trái</th><th>Học viên chọn</th><th>Đáp án đúng</th>"),
              std::string::npos);
    EXPECT_NE(page.find("[1]"), std::string::npos);
    EXPECT_NE(page.find("[2]"), std::string::npos);
}

// The record as the dialog builds it: the prompts through the real sanitiser, then scored and
// reported from the echo.
TEST(ExamReport, BlanksOfASanitisedPromptAreTheTeachersOwn) {
    struct Case {
        const char* question;
        std::vector<std::string> typed;
        const char* score;     // the page's total
        const char* accepted;  // the report's accepted answers of blank 1
    };
    const Case cases[] = {
        {R"({"type":"fill_blank","question_html":"<p>Thủ đô: *Hà Nội*</p>"})",
         {"hà nội"},
         "1/1",
         "<code>Hà Nội</code>"},
        {R"({"type":"fill_blank","question_html":"<p>*a|b* và *c*</p>","points":2})",
         {" B", "x"},
         "1/2",
         "<code>a</code>, <code>b</code>"},
        {R"({"type":"fill_blank","question_html":"<div style=\"-qt-block-indent:0;\">*Mèo*</div>"})",
         {"mèo "},
         "1/1",
         "<code>Mèo</code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        RecordInput in;
        in.title = "Điền";
        in.questions = {{ordered_json::parse(c.question), blanks_answer(c.typed)}};
        in.html = dialog_html_ops();
        const ordered_json record = build_result_record(in);
        const std::string echo = record["exam"]["items"][0]["question_html"];
        const std::string source = ordered_json::parse(c.question)["question_html"];
        EXPECT_EQ(parse_blanks(echo).size(), parse_blanks(source).size()) << echo;
        EXPECT_NE(echo.find("Segoe UI"), std::string::npos) << "the reset style stays";
        const std::string page = render_report(record, "x");
        EXPECT_NE(page.find(std::string("<div class=\"value\">") + c.score + "</div>"),
                  std::string::npos);
        EXPECT_NE(page.find(c.accepted), std::string::npos);
        EXPECT_EQ(page.find("font-family: \"Segoe UI\", sans-serif; }</code>"), std::string::npos);
    }
}

TEST(ExamReport, VerdictBoxes) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "<div class=\"verdict fail\"><div class=\"value\">—</div>"},
        {R"({"type": "points", "value": 2})",
         "<div class=\"verdict pass\"><div class=\"value\">Đạt</div>"},
        {R"({"type": "points", "value": 2.5})",
         "<div class=\"verdict fail\"><div class=\"value\">Không đạt</div>"},
    };
    for (const auto& [pass, box] : cases)
        EXPECT_NE(render_report(scored_record(pass), "x").find(box), std::string::npos) << pass;
}

TEST(ExamReport, FileNameAndStudentName) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    EXPECT_EQ(report_file_name(std::mktime(&tm)), "exam_result_20260102_030405.html");

    test::ScopedHome home;
    testing::internal::CaptureStdout();
    EXPECT_EQ(report_student_name(), "(Không rõ tên)");
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("[show_result] lỗi đọc client_profile.json:"),
        std::string::npos);
    ASSERT_TRUE(save_display_name("  Trần Bình  "));
    EXPECT_EQ(report_student_name(), "Trần Bình");
    ASSERT_TRUE(save_display_name("   "));
    EXPECT_EQ(report_student_name(), "(Không rõ tên)");
}

TEST(ExamReport, WrittenToTheReportFolderAndOpened) {
    test::ScopedHome home;
    ASSERT_TRUE(save_display_name("Lê Chi"));
    std::vector<std::string> opened;
    set_report_opener([&](const std::string& p, std::string*) {
        opened.push_back(p);
        return true;
    });
    const auto path = open_result_in_browser(scored_record("null"));
    set_report_opener(nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(opened, std::vector<std::string>{*path});
    EXPECT_EQ(path->rfind(platform::path_join(get_profile_dir(), "exam_result"), 0), 0u) << *path;
    const std::string page = test::read_file(*path);
    EXPECT_NE(page.find("👤 Lê Chi"), std::string::npos);
    EXPECT_NE(page.find("Câu 5:"), std::string::npos);
}

}  // namespace
}  // namespace noru::exam
