// The example exams that docs/exam-format.md describes and the demo serves: each opens, and
// together they show every question type, pictures, audio, matching, blanks and pass rules.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "exam/exam_document.h"
#include "support/test_util.h"

namespace noru::exam {
namespace {

std::string example(const std::string& name) {
    std::ifstream f(noru::test::source_dir() + "/docs/examples/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(ExamExamples, EveryTypeOpensAsDocumented) {
    struct Case {
        const char* file;
        size_t questions;
        bool by_hand;
        PassRule::Kind pass;
        int64_t limit;
    };
    const Case cases[] = {
        {"de.json", 8, true, PassRule::Kind::points, 900},
        {"de_auto.json", 5, false, PassRule::Kind::percent, 600},
        {"one_question.json", 1, false, PassRule::Kind::none, 0},
    };
    std::set<QuestionType> types;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string body = example(c.file);
        ASSERT_FALSE(body.empty());
        const Json doc = parse_exam_json(body);
        EXPECT_EQ(read_time_limit(doc), c.limit);
        const ExamDocument e = read_exam(doc);
        EXPECT_EQ(e.questions.size(), c.questions);
        EXPECT_EQ(e.manual_grading, c.by_hand);
        EXPECT_EQ(has_manual_grading_items(doc), c.by_hand);
        EXPECT_EQ(e.pass.kind, c.pass);
        for (const Question& q : e.questions) types.insert(q.type);
    }
    EXPECT_EQ(types.size(), 7u) << "an example of every question type";

    // The details the document explains: two blanks with two answers each, the picture and
    // the clip beside the documents, three pairs.
    const ExamDocument e = read_exam(parse_exam_json(example("de.json")));
    int blanks = 0, pictures = 0, clips = 0;
    for (const Question& q : e.questions) {
        if (q.type == QuestionType::fill_blank) {
            for (const Blank& b : q.blanks()) {
                EXPECT_EQ(b.answers.size(), 2u);
                ++blanks;
            }
        }
        if (q.type == QuestionType::matching && q.left_items.size() == 3) {
            EXPECT_EQ(q.pair_count(), 3u);
        }
        if (q.image == "picture.png") ++pictures;
        if (q.audio == "clip.wav") ++clips;
    }
    EXPECT_EQ(blanks, 2);
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(clips, 1);
    for (const char* media : {"picture.png", "clip.wav"}) EXPECT_FALSE(example(media).empty());
}

}  // namespace
}  // namespace noru::exam
