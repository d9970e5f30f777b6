// Scoring of submitted records: the question lines, the total and the verdict, as tables.
#include "exam/exam_scoring.h"

#include <gtest/gtest.h>

#include "exam/exam_record.h"

namespace noru::exam {
namespace {

ordered_json record_of(const ordered_json& items, const ordered_json& answers,
                       const ordered_json& pass = nullptr) {
    RecordInput in;
    in.title = "Kiểm tra";
    in.pass = pass;
    for (size_t k = 0; k < items.size(); ++k)
        in.questions.push_back({items[k], k < answers.size() ? answers[k] : ordered_json()});
    return build_result_record(in);
}

std::string total_of(const ordered_json& record) {
    const auto s = score_record(record);
    return s.score ? points_form(*s.score) + "/" + points_form(s.total) : "—";
}

TEST(ExamScoring, PointsForm) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"},      {3, "3"},           {1.0 / 3, "0.33"}, {2.0 / 3, "0.67"}, {0, "0"},
        {10.005, "10.01"}, {0.1 + 0.2, "0.3"}, {100, "100"},      {-1.5, "-1.5"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(points_form(v), text) << v;
}

// The document's answer forms as the scoring reads the echoed keys and answers.
TEST(ExamScoring, AnswerIndexForms) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"2", 2},
        {"\" 3 \"", 3},
        {"2.0", 2},
        {"2.5", {}},
        {"\"2.5\"", {}},
        {"null", {}},
        {"true", {}},
        {"[1]", {}},
        {R"({"index": 1})", 1},
        {R"({"choice": "4", "index": 1})", 1},
        {R"({"value": {"selected": 5}})", 5},
        {R"({"other": 1})", {}},
        {"-1", -1},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(read_answer_index(ordered_json::parse(text)), want) << text;
}

TEST(ExamScoring, AnswerIndicesForms) {
    using S = std::vector<int64_t>;
    const std::pair<const char*, std::optional<S>> cases[] = {
        {"[2, 0, 2]", S{0, 2}},
        {R"([1, "3", "x", null, 1.5])", S{1, 3}},
        {"[]", S{}},
        {R"({"selected": [4, 1]})", S{1, 4}},
        {R"({"choices": {"values": [7]}})", S{7}},
        {"3", S{3}},
        {R"({"index": 2})", S{2}},
        {"null", std::nullopt},
        {"\"a\"", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(read_answer_indices(ordered_json::parse(text)), want) << text;
}

TEST(ExamScoring, BlanksOfAPrompt) {
    using B = std::vector<std::vector<std::string>>;
    const std::pair<std::string, B> cases[] = {
        {"Thủ đô là *Hà Nội|Hanoi*.", B{{"Hà Nội", "Hanoi"}}},
        {"*a* và *b | c |*", B{{"a"}, {"b", "c"}}},
        {"không có ô", B{}},
        {"*x\ny*", B{}},
        {"* | *", B{{}}},
        {"<b class=\"*a*\">*b*</b>", B{{"a"}, {"b"}}},
    };
    for (const auto& [prompt, want] : cases) {
        B got;
        for (const auto& b : parse_blanks(prompt)) got.push_back(b.answers);
        EXPECT_EQ(got, want) << prompt;
    }
}

// Each row: questions, answers, pass rule, the total shown, the verdict.
struct TotalCase {
    const char* name;
    const char* items;
    const char* answers;
    const char* pass;
    const char* total;
    Verdict verdict;
};

const char* kTwoOfFour = R"([
  {"type": "mcq_single", "options": ["a", "b"], "answer_index": 1},
  {"type": "true_false", "answer_index": 0},
  {"type": "fill_blank", "question": "*x* và *y*", "points": 2}])";

TEST(ExamScoring, TotalsAndVerdicts) {
    const TotalCase cases[] = {
        {"right, wrong, half of two blanks", kTwoOfFour, R"([1, 1, ["x", "z"]])", "null", "2/4",
         Verdict::none},
        {"percent 50 at 2 of 4", kTwoOfFour, R"([1, 1, ["x", "z"]])",
         R"({"type": "percent", "value": 50})", "2/4", Verdict::pass},
        {"percent 50 as text at 1 of 4", kTwoOfFour, R"([1, 1, ["z", "z"]])",
         R"({"type": "percent", "value": "50"})", "1/4", Verdict::fail},
        {"points 5 at 5", R"([{"type": "mcq_single", "answer_index": 0, "points": 5}])", "[0]",
         R"({"type": "points", "value": 5})", "5/5", Verdict::pass},
        {"unknown rule type", R"([{"type": "mcq_single", "answer_index": 0}])", "[0]",
         R"({"type": "grade", "value": 1})", "1/1", Verdict::none},
        {"mcq_multi without key, nothing chosen counts in the total",
         R"([{"type": "mcq_multi", "options": ["a", "b"]}])", "[[]]",
         R"({"type": "points", "value": 1})", "1/1", Verdict::pass},
        {"mcq_multi set equality", R"([{"type": "mcq_multi", "correct_indices": [2, 0]}])",
         "[[0, 2]]", "null", "1/1", Verdict::none},
        {"mcq_multi superset", R"([{"type": "mcq_multi", "correct_indices": [0]}])", "[[0, 1]]",
         R"({"type": "points", "value": 1})", "0/1", Verdict::fail},
        {"points 0 and null count as one",
         R"([{"type": "essay", "points": 0}, {"type": "audio_record", "points": null}])",
         R"(["t", {}])", R"({"type": "points", "value": 0})", "0/2", Verdict::pass},
        {"matching two of three",
         R"([{"type": "matching", "left_items": ["a", "b", "c"], "right_items": ["1", "2", "3", "4"], "points": 3}])",
         R"([[0, 2, 2]])", "null", "2/3", Verdict::none},
        {"matching with a text choice",
         R"([{"type": "matching", "left_items": ["a", "b"], "right_items": ["1", "2"]}])",
         R"([["0", "x"]])", "null", "0.5/1", Verdict::none},
        {"points that are no number fail scoring",
         R"([{"type": "mcq_single", "answer_index": 0, "points": "nhiều"}])", "[0]",
         R"({"type": "points", "value": 1})", "—", Verdict::none},
        {"no questions: total 0", "[]", "[]", R"({"type": "points", "value": 0})", "0/0",
         Verdict::none},
        {"score just below the rule",
         R"([{"type": "fill_blank", "question": "*a* *b* *c*", "points": 3.99}])",
         R"([["a", "b", "c"]])", R"({"type": "points", "value": 3.990000000001})", "3.99/3.99",
         Verdict::pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = record_of(ordered_json::parse(c.items), ordered_json::parse(c.answers),
                                 ordered_json::parse(c.pass));
        EXPECT_EQ(total_of(r), c.total);
        EXPECT_EQ(verdict(r, score_record(r)), c.verdict);
    }
}

TEST(ExamScoring, PercentRuleAtOneNinetyNineOfFourFails) {
    // 1.99 of 4 against 50 %: below 2 by more than the 1e-9 leeway.
    const auto r = record_of(
        ordered_json::parse(R"([{"type": "mcq_single", "answer_index": 0, "points": 1.99},
                                {"type": "mcq_single", "answer_index": 0, "points": 2.01}])"),
        ordered_json::parse("[0, 1]"), ordered_json::parse(R"({"type": "percent", "value": 50})"));
    EXPECT_EQ(total_of(r), "1.99/4");
    EXPECT_EQ(verdict(r, score_record(r)), Verdict::fail);
}

struct LineCase {
    const char* name;
    const char* question;
    const char* answer;
    const char* score;
};

TEST(ExamScoring, QuestionLines) {
    const LineCase cases[] = {
        {"one of three blanks", R"({"type": "fill_blank", "question": "*a* *b* *c*"})",
         R"(["a", "", "x"])", "0.33"},
        {"trailing space and case", R"({"type": "fill_blank", "question": "*Hà Nội|Hanoi*"})",
         R"(["HÀ NỘI "])", "1"},
        {"inner spaces are not collapsed", R"({"type": "fill_blank", "question": "*Hà Nội*"})",
         R"(["Hà  Nội"])", "0"},
        {"accents are not folded", R"({"type": "fill_blank", "question": "*Hà Nội*"})",
         R"(["Ha Noi"])", "0"},
        {"blank prompt html uses question",
         R"({"type": "fill_blank", "question_html": "  ", "question": "*x*"})", R"(["X"])", "1"},
        {"empty accepted list takes only empty", R"({"type": "fill_blank", "question": "*|*"})",
         R"([" "])", "1"},
        {"no blank scores 0", R"({"type": "fill_blank", "question": "none"})", R"(["x"])", "0"},
        {"mcq_multi without key shows 0", R"({"type": "mcq_multi", "options": ["a"]})", "[]", "0"},
        {"mcq_single index in an object",
         R"({"type": "mcq_single", "answer_index": "1", "points": 2})", R"({"selected": 1})", "2"},
        {"true_false wrong", R"({"type": "true_false", "answer_index": 1})", "0", "0"},
        {"no answer key", R"({"type": "mcq_single"})", "0", "0"},
        {"matching without pairs", R"({"type": "matching", "left_items": []})", "[]", "0"},
        {"essay", R"({"type": "essay", "points": 4})", "\"text\"", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(points_form(question_score(ordered_json::parse(c.question),
                                             ordered_json::parse(c.answer), false)),
                  c.score);
    }
}

}  // namespace
}  // namespace noru::exam
