// The JSON writer's two forms, as the console's tools write them.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/command_args.h"
#include "core/json_depth.h"
#include "core/py_json.h"

namespace noru {
namespace {

TEST(PyJson, CompactFormsTable) {
    struct Case {
        ordered_json value;
        bool ascii;
        std::string expected;
    };
    ordered_json ordered = ordered_json::object();
    ordered["z"] = 1;
    ordered["a"] = ordered_json::array({true, nullptr, "x"});
    ordered["m"] = ordered_json::object();
    const Case cases[] = {
        {ordered, true, R"({"z": 1, "a": [true, null, "x"], "m": {}})"},
        {ordered_json::array(), true, "[]"},
        {ordered_json("Phòng"), true, R"("Ph\u00f2ng")"},
        {ordered_json("Phòng"), false, "\"Phòng\""},
        // Above U+FFFF: a surrogate pair, lower-case hex.
        {ordered_json("😀"), true, R"("\ud83d\ude00")"},
        {ordered_json("😀"), false, "\"😀\""},
        {ordered_json("a\"b\\c\n\r\t\b\f\x01/"), true, R"("a\"b\\c\n\r\t\b\f\u0001/")"},
        // DEL is escaped in the ASCII-only form and written as it is otherwise.
        {ordered_json("a\x7f"), true, R"("a\u007f")"},
        {ordered_json("a\x7f"), false, "\"a\x7f\""},
        {ordered_json(1.5), true, "1.5"},
        {ordered_json(2.0), true, "2.0"},
        {ordered_json(-7), true, "-7"},
        {ordered_json(std::numeric_limits<double>::quiet_NaN()), true, "NaN"},
        {ordered_json(-std::numeric_limits<double>::infinity()), true, "-Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(json_compact(c.value, c.ascii), c.expected);
    }
}

TEST(PyJson, InvalidUtf8InAStringIsDroppedNotThrown) {
    ordered_json j = std::string(
        "a\xff"
        "b\xc3");
    EXPECT_EQ(json_compact(j), "\"ab\"");
    EXPECT_EQ(json_indented(j), "\"ab\"");
}

TEST(PyJson, IndentedForm) {
    ordered_json j = ordered_json::object();
    j["name"] = "Lê";
    j["list"] = ordered_json::array({1, ordered_json::object({{"k", "v"}})});
    j["empty"] = ordered_json::array();
    EXPECT_EQ(json_indented(j),
              "{\n"
              "  \"name\": \"Lê\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");
}

TEST(PyJson, CompactOutputParsesBackToTheSameValue) {
    ordered_json j = ordered_json::parse(
        R"({"q": [{"id": 1, "text": "Câu hỏi \"một\"", "opts": ["A", "B"]}], "score": 9.25})");
    EXPECT_EQ(ordered_json::parse(json_compact(j)), j);
    EXPECT_EQ(ordered_json::parse(json_compact(j, false)), j);
    EXPECT_EQ(ordered_json::parse(json_indented(j)), j);
}

// JSON from outside is refused past 512 levels, before it is parsed: the recursive copies
// and writes of a deeper tree overflow a thread's stack.
TEST(JsonDepth, CountsNestingOutsideStringsAndStopsPastTheLimit) {
    struct Case {
        std::string text;
        size_t depth;
    } cases[] = {
        {"", 0},
        {"42", 0},
        {"{}", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"(["[[[", "\"{{"])", 1},     // brackets in strings, an escaped quote
        {R"([[]] [[[]]])", 3},         // the deepest point counts
        {"]]]][[", 2},                 // stray closers do not go below zero
        {std::string(600, '['), 513},  // counting stops just past the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(json_depth(c.text), c.depth);
    }
}

std::string nested_payload(size_t levels) {
    return "{\"mode\":\"allow\",\"x\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
}

TEST(JsonDepth, CommandArgumentsAreRefusedPastTheLimitAtBothEnds) {
    EXPECT_EQ(json_object_after_bar("__netfilter_apply__|" + nested_payload(512)).at("mode"),
              "allow");
    EXPECT_TRUE(optional_json_flag("x|" + nested_payload(512), "mode"));
    for (size_t levels : {size_t(513), size_t(100000)}) {
        SCOPED_TRACE(levels);
        try {
            json_object_after_bar("__netfilter_apply__|" + nested_payload(levels));
            ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "JSON nested deeper than 512 levels");
        }
        EXPECT_THROW(optional_json_flag("x|" + nested_payload(levels), "mode"), std::runtime_error);
    }
}

}  // namespace
}  // namespace noru
