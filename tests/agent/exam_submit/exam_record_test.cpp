// The result record: key order, the echo of the questions as shown, the answers by type and
// the recording answers read from real files.
#include "exam/exam_record.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include "core/py_json.h"
#include "exam/exam_submit.h"
#include "support/test_util.h"

namespace noru::exam {
namespace {

std::vector<std::string> keys(const ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

// Marks what went through each operation, so the test sees which texts were touched.
HtmlOps marking_ops() {
    return {
        [](const std::string& h) { return "S(" + h + ")"; },
        [](const std::string& h, const std::string& base) { return "E(" + h + "@" + base + ")"; }};
}

TEST(ExamRecord, KeysInTheirOrderAndTimeStamps) {
    RecordInput in;
    in.title = "Bài làm";
    in.pass = ordered_json::parse(R"({"type": "percent", "value": 50})");
    in.class_name = "10A1";
    in.now = 1700000000;
    in.questions.push_back({ordered_json::parse(R"({"type": "essay"})"), "xin chào"});
    const auto r = build_result_record(in);
    EXPECT_EQ(keys(r), (std::vector<std::string>{"type", "submitted_at", "meta", "exam_meta",
                                                 "exam", "answers"}));
    EXPECT_EQ(r["type"], "exam_result");
    EXPECT_EQ(keys(r["meta"]),
              (std::vector<std::string>{"class_name", "auto_submitted", "submitted_at"}));
    EXPECT_EQ(keys(r["exam_meta"]), (std::vector<std::string>{"title", "question_count", "pass"}));
    EXPECT_EQ(keys(r["exam"]), (std::vector<std::string>{"type", "title", "items", "pass"}));
    EXPECT_EQ(r["submitted_at"], record_time_stamp(in.now));
    EXPECT_EQ(r["meta"]["class_name"], "10A1");
    EXPECT_EQ(r["exam_meta"]["question_count"], 1);
    // The rule's value is a real number, as the console's own reader wrote it.
    EXPECT_EQ(serialise_record(r["exam"]["pass"]), R"({"type": "percent", "value": 50.0})");
    const std::string ts = r["submitted_at"];
    ASSERT_EQ(ts.size(), 19u);
    EXPECT_EQ(ts[4], '-');
    EXPECT_EQ(ts[10], ' ');
    EXPECT_EQ(ts[13], ':');

    in.auto_submitted = true;
    const auto t = build_result_record(in);
    EXPECT_EQ(keys(t["meta"]), (std::vector<std::string>{"class_name", "auto_submitted",
                                                         "auto_reason", "submitted_at"}));
    EXPECT_EQ(t["meta"]["auto_reason"], "time_up");
}

TEST(ExamRecord, PassRules) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type": "points", "value": 5})", R"({"type": "points", "value": 5.0})"},
        {R"({"type": "percent", "value": "60.5"})", R"({"type": "percent", "value": 60.5})"},
        {R"({"type": "percent", "value": null})", R"({"type": "percent", "value": 0.0})"},
        {R"({"type": "percent"})", R"({"type": "percent", "value": 0.0})"},
        {R"({"type": "grade", "value": 5})", "null"},
        {"null", "null"},
        {"[1]", "null"},
    };
    for (const auto& [doc, want] : cases) {
        EXPECT_EQ(serialise_record(pass_rule(ordered_json::parse(doc))), want) << doc;
        // The document model reads the same rule from a whole exam.
        auto exam = ordered_json::parse(R"({"type": "exam", "items": [{"type": "essay"}]})");
        exam["pass"] = ordered_json::parse(doc);
        EXPECT_EQ(serialise_record(pass_rule(read_exam(exam).pass)), want) << doc;
    }
}

TEST(ExamRecord, ShuffledOrderIsEchoedWithItsAnswers) {
    // The dialog showed the document's third question first: items and answers follow it.
    RecordInput in;
    in.html = marking_ops();
    in.local_base = "file:///m/";
    in.questions = {
        {ordered_json::parse(R"({"type": "mcq_multi", "question": "c", "correct_indices": [0]})"),
         multi_answer({2, 0})},
        {ordered_json::parse(R"({"type": "mcq_single", "question": "a", "extra": {"k": 1}})"),
         single_answer(-5)},
        {ordered_json::parse(R"({"type": "matching", "question_html": "<p>m</p>",
                                 "left_items": ["L0", " ", null, 3],
                                 "right_items": ["R0", "R1", "R2"]})"),
         matching_answer({2, -1, 0})},
    };
    const auto r = build_result_record(in);
    const auto& items = r["exam"]["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["question"], "c");
    EXPECT_EQ(items[1]["question"], "a");
    EXPECT_EQ(items[1]["extra"]["k"], 1);  // unlisted keys travel back
    EXPECT_EQ(serialise_record(r["answers"]), "[[0, 2], -1, [2, -1, 0]]");
    // Prompt sanitised then embedded; non-blank column strings embedded only.
    EXPECT_EQ(items[2]["question_html"], "E(S(<p>m</p>)@file:///m/)");
    EXPECT_EQ(serialise_record(items[2]["left_items"]), R"x(["E(L0@file:///m/)", " ", null, 3])x");
    EXPECT_EQ(serialise_record(items[2]["right_items"]),
              R"x(["E(R0@file:///m/)", "E(R1@file:///m/)", "E(R2@file:///m/)"])x");
    EXPECT_FALSE(items[0].contains("question_html"));
}

TEST(ExamRecord, AnswersByType) {
    const std::pair<ordered_json, const char*> cases[] = {
        {single_answer(3), "3"},
        {single_answer(-1), "-1"},
        {multi_answer({2, 0}), "[0, 2]"},
        {multi_answer({}), "[]"},
        {multi_answer({1, 1, -3}), "[1]"},
        {matching_answer({2, -1, 0}), "[2, -1, 0]"},
        {blanks_answer({"Hà Nội ", ""}), R"(["Hà Nội ", ""])"},
    };
    for (const auto& [answer, want] : cases) EXPECT_EQ(serialise_record(answer), want);
}

TEST(ExamRecord, RecordingAnswers) {
    test::TempDir dir;
    const std::string wav = dir.file("exam_rec_1700000000.wav");
    std::string bytes = "RIFF";
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i & 0xFF);
    test::write_file(wav, bytes);
    const auto ok = audio_record_answer(wav, 4321);
    EXPECT_EQ(keys(ok),
              (std::vector<std::string>{"type", "filename", "mime", "data_b64", "duration_ms"}));
    EXPECT_EQ(ok["filename"], "exam_rec_1700000000.wav");
    EXPECT_EQ(ok["mime"], "audio/x-wav");
    EXPECT_EQ(ok["duration_ms"], 4321);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(ok["data_b64"])).toStdString(),
              bytes);

    const std::string odd = dir.file("answer.noext");
    test::write_file(odd, "x");
    EXPECT_EQ(audio_record_answer(odd, 1)["mime"], "audio/wav");

    EXPECT_EQ(serialise_record(audio_record_answer(dir.file("gone.wav"), 5)),
              R"({"type": "audio_record", "error": "no_file"})");
    EXPECT_EQ(serialise_record(audio_record_answer("", 0)),
              R"({"type": "audio_record", "error": "no_file"})");
#ifndef _WIN32
    // A file that exists and cannot be read (its reads fail even for root).
    EXPECT_EQ(serialise_record(audio_record_answer("/proc/self/mem", 5)),
              R"({"type": "audio_record", "error": "read_failed"})");
#endif
}

}  // namespace
}  // namespace noru::exam
