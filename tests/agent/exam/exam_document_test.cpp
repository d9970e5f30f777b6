#include "exam/exam_document.h"

#include <gtest/gtest.h>

namespace noru::exam {
namespace {

Json J(const char* text) {
    return Json::parse(text);
}

TEST(ExamDocument, ParseRefusesWhatIsNotAnObject) {
    struct Case {
        std::string body;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {R"({"type":"exam"})", ""},
        {"\xEF\xBB\xBF{\"type\":\"exam\"}", ""},
        {R"([{"type":"exam"}])", "Nội dung đề không phải JSON object."},
        {R"("exam")", "Nội dung đề không phải JSON object."},
        {"42", "Nội dung đề không phải JSON object."},
        {"{\"type\":", "invalid JSON"},
        {"", "invalid JSON"},
        {"{\"title\":\"\xC3\x28\"}", "the body is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.error.empty()) {
            EXPECT_EQ(parse_exam_json(c.body).at("type"), "exam");
        } else {
            try {
                parse_exam_json(c.body);
                ADD_FAILURE() << "parsed";
            } catch (const ExamError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
    }
}

// An item with an unknown key nested `levels` deep, as a hostile exam server can send it.
std::string deep_document(size_t levels) {
    std::string nest(levels - 3, '[');
    nest += std::string(levels - 3, ']');
    return R"({"type":"exam","items":[{"type":"essay","question":"Q","x":)" + nest + "}]}";
}

// Copying a deeply nested tree recursed past the stack's end at opening (100,000 levels) or
// at submission (60,000). The limit holds at its edge: 512 levels open, 513 are refused with
// the download failure's error before anything is built.
TEST(ExamDocument, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    const Json ok = parse_exam_json(deep_document(512));
    const ExamDocument doc = read_exam(ok);
    ASSERT_EQ(doc.questions.size(), 1u);
    Json copy = ok;  // the copy that overflowed
    EXPECT_EQ(copy, ok);
    for (size_t levels : {size_t(513), size_t(60000), size_t(100000)}) {
        SCOPED_TRACE(levels);
        try {
            parse_exam_json(deep_document(levels));
            ADD_FAILURE() << "parsed";
        } catch (const ExamError& e) {
            EXPECT_EQ(std::string(e.what()), "JSON nested deeper than 512 levels");
        }
    }
    // Brackets inside strings are text, not nesting.
    const std::string brackets(100000, '[');
    EXPECT_EQ(parse_exam_json(R"({"type":"exam","title":")" + brackets + "\"}").at("title"),
              brackets);
}

TEST(ExamDocument, TimeLimit) {
    struct Case {
        const char* doc;
        std::optional<int64_t> seconds;  // none: the download step fails
    };
    const Case cases[] = {
        {R"({})", 0},
        {R"({"time_limit_sec":null})", 0},
        {R"({"time_limit_sec":600})", 600},
        {R"({"time_limit_sec":"600"})", 600},
        {R"({"time_limit_sec":"  600 "})", 600},
        {R"({"time_limit_sec":90.9})", 90},
        {R"({"time_limit_sec":"90.5"})", std::nullopt},
        {R"({"time_limit_sec":"ten"})", std::nullopt},
        {R"({"time_limit_sec":""})", std::nullopt},
        {R"({"time_limit_sec":true})", std::nullopt},
        {R"({"time_limit_sec":[1]})", std::nullopt},
        {R"({"time_limit_sec":0})", 0},
        {R"({"time_limit_sec":-5})", -5},
        {R"({"time_limit_sec":1e300})", int64_t(10) * 365 * 24 * 3600},
        {R"({"time_limit_sec":"99999999999999999999999"})", int64_t(10) * 365 * 24 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        if (c.seconds) {
            EXPECT_EQ(read_time_limit(J(c.doc)), *c.seconds);
        } else {
            EXPECT_THROW(read_time_limit(J(c.doc)), ExamError);
        }
    }
}

TEST(ExamDocument, ShapesAndTypes) {
    struct Case {
        const char* doc;
        std::vector<QuestionType> types;
        bool single;
        bool manual;
    };
    using T = QuestionType;
    const Case cases[] = {
        {R"({"type":"exam","items":[{"type":"mcq_single"},{"type":"essay"},{"type":"mcq_multi"}]})",
         {T::mcq_single, T::essay, T::mcq_multi},
         false,
         true},
        {R"({"type":"exam","items":[{"type":"MCQ_single"},{"type":" mcq_multi"},{"type":"quiz"}]})",
         {},
         false,
         false},
        {R"({"type":"exam","items":[{"type":"true_false"},{"type":" essay "}]})",
         {T::true_false},
         false,
         true},
        {R"({"type":"exam","items":[{"type":"Audio_Record"}]})", {}, false, false},
        {R"({"type":"exam","items":[{"type":"audio_record\t"}]})", {}, false, true},
        {R"({"type":"exam"})", {}, false, false},
        {R"({"type":"fill_blank","question":"a *b* c"})", {T::fill_blank}, true, false},
        {R"({"type":"audio_record"})", {T::audio_record}, true, true},
        // The items decide grading whatever the top-level type says.
        {R"({"type":"Exam","items":[{"type":"essay"}]})", {}, false, true},
        {R"({"items":[{"type":"matching"}]})", {}, false, false},
        {R"({"type":"exam","items":[{"type":"matching"},{"type":"fill_blank"},{"type":"audio_record"}]})",
         {T::matching, T::fill_blank, T::audio_record},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const ExamDocument d = read_exam(J(c.doc));
        std::vector<QuestionType> got;
        for (const auto& q : d.questions) got.push_back(q.type);
        EXPECT_EQ(got, c.types);
        EXPECT_EQ(d.single_question, c.single);
        EXPECT_EQ(d.manual_grading, c.manual);
        EXPECT_EQ(has_manual_grading_items(J(c.doc)), c.manual);
    }
}

TEST(ExamDocument, ExamLevelKeys) {
    struct Case {
        const char* doc;
        std::string title;
        PassRule::Kind pass;
        double value;
        bool shuffle;
    };
    using K = PassRule::Kind;
    const Case cases[] = {
        {R"({"type":"exam"})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","title":"  "})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","title":"Kiểm tra 15 phút","pass":{"type":"points","value":5}})",
         "Kiểm tra 15 phút", K::points, 5, false},
        {R"({"type":"exam","pass":{"type":"percent","value":" 62.5 "}})", "Bài làm", K::percent,
         62.5, false},
        {R"({"type":"exam","pass":{"type":"percent","value":null}})", "Bài làm", K::percent, 0,
         false},
        {R"({"type":"exam","pass":{"type":"percent"}})", "Bài làm", K::percent, 0, false},
        {R"({"type":"exam","pass":{"type":"grade","value":5}})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","pass":"points"})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","shuffle_questions":true})", "Bài làm", K::none, 0, true},
        {R"({"type":"exam","shuffle_questions":1})", "Bài làm", K::none, 0, true},
        {R"({"type":"exam","shuffle_questions":"no"})", "Bài làm", K::none, 0, true},
        {R"({"type":"exam","shuffle_questions":""})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","shuffle_questions":0})", "Bài làm", K::none, 0, false},
        {R"({"type":"exam","shuffle_questions":null})", "Bài làm", K::none, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const ExamDocument d = read_exam(J(c.doc));
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.pass.kind, c.pass);
        EXPECT_DOUBLE_EQ(d.pass.value, c.value);
        EXPECT_EQ(d.shuffle_questions, c.shuffle);
    }
}

TEST(ExamDocument, ValuesThatKeepTheExamFromOpening) {
    const char* docs[] = {
        R"({"type":"exam","items":{"type":"essay"}})",
        R"({"type":"exam","items":"essay"})",
        R"({"type":"exam","items":[{"type":"essay"},3]})",
        R"({"type":"exam","items":[null]})",
        R"({"type":"exam","items":[{"type":"essay","points":"2"}]})",
        R"({"type":"exam","items":[{"type":"essay","points":true}]})",
        R"({"type":"exam","items":[{"type":"essay","image":5}]})",
        R"({"type":"exam","items":[{"type":"essay","audio":{}}]})",
        R"({"type":"exam","items":[{"type":"mcq_single","options":["a",2]}]})",
        R"({"type":"exam","items":[{"type":"mcq_multi","options":null}]})",
        R"({"type":"exam","items":[{"type":"true_false","options":7}]})",
        R"({"type":"exam","items":[{"type":"matching","left_items":["a",3],"right_items":["x","y"]}]})",
        R"({"type":"mcq_single","points":"1"})",
        R"({"type":"exam","time_limit_sec":"90.5"})",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        EXPECT_THROW(read_exam(J(d)), ExamError);
    }
    // The same values in a dropped element, or null ones, are not read at all.
    EXPECT_NO_THROW(read_exam(J(R"({"type":"exam","items":[{"type":"quiz","points":"x"}]})")));
    EXPECT_NO_THROW(read_exam(J(R"({"type":"exam","items":null})")));
    EXPECT_NO_THROW(read_exam(J(R"({"type":"essay","image":null,"audio":null,"points":null})")));
}

TEST(ExamDocument, QuestionFields) {
    const ExamDocument d = read_exam(J(R"({"type":"exam","items":[
        {"type":"mcq_single","question":"Q","points":0.5,"options":["a","b"],"answer_index":"1",
         "image":"a.png","audio":"b.mp3","extra":{"k":1}},
        {"type":"essay","points":0,"placeholder":"  Viết ở đây  ","hint_lines":4,"max_words":5.7},
        {"type":"essay"},
        {"type":"matching","left_items":["a",null,"c"],"right_items":["x","y"]},
        {"type":"matching","left_items":["a"],"right_items":["x"],"shuffle_right":null},
        {"type":"matching","left_items":["a"],"right_items":["x"],"shuffle_right":false},
        {"type":"audio_record","max_seconds":0},
        {"type":"audio_record","max_seconds":"30"},
        {"type":"audio_record","max_seconds":45}
    ]})"));
    ASSERT_EQ(d.questions.size(), 9u);
    const auto& m = d.questions[0];
    EXPECT_EQ(m.question, "Q");
    EXPECT_DOUBLE_EQ(m.points, 0.5);
    EXPECT_EQ(m.options, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.answer_index, 1);
    EXPECT_EQ(m.image, "a.png");
    EXPECT_EQ(m.audio, "b.mp3");
    EXPECT_EQ(m.raw.at("extra").at("k"), 1);
    EXPECT_DOUBLE_EQ(d.questions[1].points, 0);
    EXPECT_EQ(d.questions[1].placeholder, "Viết ở đây");
    EXPECT_EQ(d.questions[1].hint_lines, 4);
    EXPECT_EQ(d.questions[1].max_words, 5);
    EXPECT_EQ(d.questions[2].placeholder, "Nhập bài làm tại đây…");
    EXPECT_DOUBLE_EQ(d.questions[2].points, 1);
    EXPECT_EQ(d.questions[3].pair_count(), 2u);
    EXPECT_EQ(d.questions[3].left_items, (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(d.questions[3].shuffle_right);
    EXPECT_FALSE(d.questions[4].shuffle_right);
    EXPECT_FALSE(d.questions[5].shuffle_right);
    EXPECT_EQ(d.questions[6].max_seconds, 60);
    EXPECT_EQ(d.questions[7].max_seconds, 60);
    EXPECT_EQ(d.questions[8].max_seconds, 45);
}

TEST(ExamDocument, TrueFalseOptions) {
    struct Case {
        const char* options;  // JSON, or null for absent
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {nullptr, {"True", "False"}},
        {R"([])", {"True", "False"}},
        {R"(["Đúng","Sai","Không biết"])", {"True", "False"}},
        {R"(["ĐÚNG","SAI"])", {"True", "False"}},
        {R"(["đúng","sai"])", {"True", "False"}},
        {R"(["TRUE","false"])", {"True", "False"}},
        {R"(["",""])", {"True", "False"}},
        {R"(["Yes","No"])", {"Yes", "No"}},
        {R"(["Đúng","No"])", {"Đúng", "No"}},
        {R"(["Sai","Đúng"])", {"Sai", "Đúng"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "absent");
        Json q = {{"type", "true_false"}};
        if (c.options) q["options"] = Json::parse(c.options);
        EXPECT_EQ(read_exam(q).questions.at(0).options, c.shown);
    }
}

TEST(ExamDocument, AnswerIndexForms) {
    struct Case {
        const char* value;
        std::optional<int64_t> index;
    };
    const Case cases[] = {
        {"2", 2},
        {"2.0", 2},
        {"2.5", std::nullopt},
        {R"(" 3 ")", 3},
        {R"("3.0")", std::nullopt},
        {R"("")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"index":1,"answer_index":4})", 4},
        {R"({"choice":"5","value":0})", 0},
        {R"({"selected":{"choice":6}})", 6},
        {R"({"other":1})", std::nullopt},
        {R"({"index":null,"value":3})", std::nullopt},
        {"-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read_answer_index(J(c.value)), c.index);
    }
}

TEST(ExamDocument, AnswerIndicesForms) {
    using V = std::vector<int64_t>;
    struct Case {
        const char* value;
        std::optional<V> set;
    };
    const Case cases[] = {
        {"[2,0,2]", V{0, 2}},
        {R"([" 1 ","x",1.5,null,3])", V{1, 3}},
        {"[]", V{}},
        {"4", V{4}},
        {R"("4")", V{4}},
        {R"({"indices":[1,2],"values":[3]})", V{1, 2}},
        {R"({"choices":"2"})", V{2}},
        {R"({"answer_index":1})", V{1}},
        {R"({"values":{"selected":[0,5]}})", V{0, 5}},
        {"2.5", std::nullopt},
        {"null", std::nullopt},
        {R"({"k":[1]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read_answer_indices(J(c.value)), c.set);
    }
    // Deep nesting ends in "no index" rather than deep recursion.
    std::string deep;
    for (int i = 0; i < 500; ++i) deep += R"({"indices":)";
    deep += "[1]" + std::string(500, '}');
    EXPECT_EQ(read_answer_indices(J(deep.c_str())), std::nullopt);
}

TEST(ExamDocument, Blanks) {
    using A = std::vector<std::vector<std::string>>;
    struct Case {
        std::string source;
        A answers;
    };
    const Case cases[] = {
        {"Thủ đô là *Hà Nội|Hanoi*.", {{"Hà Nội", "Hanoi"}}},
        {"*a* và *b*", {{"a"}, {"b"}}},
        {"*a\nb* c", {}},
        {"*a\r\nb*", {}},
        {"x *a*b*", {{"a"}}},
        {"** b*", {{"* b"}}},
        {"**", {}},
        {"* | *", {{}}},
        {"*  cat | | dog *", {{"cat", "dog"}}},
        {"<img src=\"*x*\">", {{"x"}}},
        {"no blanks", {}},
        {"*one*\n*two*", {{"one"}, {"two"}}},
        {"*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        A got;
        for (const auto& b : parse_blanks(c.source)) {
            EXPECT_EQ(c.source[b.begin], '*');
            EXPECT_EQ(c.source[b.end - 1], '*');
            got.push_back(b.answers);
        }
        EXPECT_EQ(got, c.answers);
    }
    Json q = {{"type", "fill_blank"}, {"question_html", "  "}, {"question", "*x*"}};
    EXPECT_EQ(read_exam(q).questions.at(0).blanks().size(), 1u);
}

TEST(ExamDocument, PointsText) {
    const std::pair<double, const char*> cases[] = {
        {1, "1"}, {0.5, "0.5"},          {2.25, "2.25"},
        {0, "0"}, {1.0 / 3, "0.333333"}, {1234567, "1.23457e+06"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(points_text(v), text) << v;
}

TEST(ExamDocument, MediaReferences) {
    const Json q = J(R"({"type":"matching","image":"p/a.png","audio":"s.mp3",
        "question_html":"<p><IMG class=x SRC='one.png'> <img alt=\"src='no'\" src=\"two.png?v=1\"><img src=x.png><imgx src='n.png'></p>",
        "left_items":["<img src=\"l.png\">","plain.png",null],
        "right_items":["<img\nsrc='r.gif'>"]})");
    EXPECT_EQ(media_references(q), (std::vector<std::string>{"p/a.png", "s.mp3", "one.png",
                                                             "two.png?v=1", "l.png", "r.gif"}));
    Json not_matching = q;
    not_matching["type"] = "essay";
    EXPECT_EQ(media_references(not_matching).size(), 4u);

    Json w = q;
    rewrite_media_references(
        w, [](const std::string& r) { return r == "one.png" ? std::string() : "L_" + r; });
    EXPECT_EQ(w.at("image"), "L_p/a.png");
    EXPECT_EQ(w.at("audio"), "L_s.mp3");
    EXPECT_EQ(w.at("question_html"),
              "<p><IMG class=x SRC='one.png'> <img alt=\"src='no'\" src=\"L_two.png?v=1\"><img "
              "src=x.png><imgx src='n.png'></p>");
    EXPECT_EQ(w.at("left_items"), J(R"(["<img src=\"L_l.png\">","plain.png",null])"));
    EXPECT_EQ(w.at("right_items"), J(R"(["<img\nsrc='L_r.gif'>"])"));
}

TEST(ExamDocument, ReferenceKinds) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"http://h/a.png", true, false},
        {"HTTPS://h/a.png", true, false},
        {"a+b.c-d://x", true, false},
        {"1http://x", false, false},
        {"a.png", false, false},
        {"/abs/a.png", false, false},
        {"data:image/png;base64,AA", false, true},
        {"DATA:x", false, true},
        {"cid:part1", false, true},
        {"file:///tmp/a.png", true, false},
        {"mailto:x", false, false},
    };
    for (const auto& [ref, scheme, inline_ref] : cases) {
        EXPECT_EQ(has_url_scheme(ref), scheme) << ref;
        EXPECT_EQ(is_inline_reference(ref), inline_ref) << ref;
    }
}

TEST(ExamDocument, MediaObjects) {
    Json exam = J(R"({"type":"exam","items":[{"type":"essay"},{"type":"unknown"}]})");
    EXPECT_EQ(media_objects(exam).size(), 2u);
    Json single = J(R"({"type":"essay"})");
    ASSERT_EQ(media_objects(single).size(), 1u);
    EXPECT_EQ(media_objects(single)[0], &single);
    Json other = J(R"({"type":"quiz","items":[{}]})");
    EXPECT_TRUE(media_objects(other).empty());
    Json broken = J(R"({"type":"exam","items":[1]})");
    EXPECT_THROW(media_objects(broken), ExamError);
}

}  // namespace
}  // namespace noru::exam
