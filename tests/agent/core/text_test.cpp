// UTF-8 clean-up, trimming, line splitting, truthy words and the log line.
#include <regex>

#include "core/log.h"
#include "core/text.h"
#include "core/truthy.h"
#include "core_fixtures.h"

namespace noru {
namespace {

TEST(CoreText, Utf8SanitizeDropsInvalidSequencesOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Tiếng Việt 😀", "Tiếng Việt 😀"},
        {"a\xff"
         "b",
         "ab"},          // stray byte
        {"a\xc3", "a"},  // truncated at the end
        {"a\xe1\xba"
         "b",
         "ab"},                      // truncated inside
        {"\xc0\xaf", ""},            // overlong
        {"\xed\xa0\x80x", "x"},      // surrogate
        {"\xf4\x90\x80\x80y", "y"},  // above U+10FFFF
        {"\x80\x80z", "z"},          // lone continuation bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_sanitize(c.in), c.out);
        EXPECT_TRUE(utf8_valid(utf8_sanitize(c.in)));
    }
    EXPECT_FALSE(utf8_valid("a\xff"));
}

TEST(CoreText, TrimRemovesAsciiAndUnicodeBlanks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x \x0b\x0c", "x"},
        {"\xc2\xa0name\xe3\x80\x80", "name"},  // NBSP, ideographic space
        {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},    // line / paragraph separators
        {"   ", ""},
        {"", ""},
        {"\xc3\xa1", "\xc3\xa1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trim(c.in), c.out);
    }
}

TEST(CoreText, SplitLinesAtEveryLineBoundary) {
    EXPECT_EQ(split_lines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_lines("a\xe2\x80\xa8"
                          "b\xc2\x85"
                          "c\x0b"
                          "d\x1e"
                          "e"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_lines("").empty());
}

TEST(CoreText, SplitKeepsEmptyPieces) {
    EXPECT_EQ(split("a||b|", '|'), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(split("", '|'), (std::vector<std::string>{""}));
}

TEST(Truthy, ExactLowerCaseWordsOnly) {
    for (const char* yes : {"1", "true", "yes", "on"}) EXPECT_TRUE(is_truthy(yes)) << yes;
    for (const char* no : {"0", "", "TRUE", "True", " on", "off", "no", "y", "2"})
        EXPECT_FALSE(is_truthy(no)) << no;
}

TEST(ClientLog, AppendsStampedLines) {
    test::TempDir d;
    const std::string f = d.file("client_S0.log");
    set_client_log(f);
    log("một");
    log("two");
    set_client_log("");
    log("not written");
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (một|two)\n)");
    std::string text = test::read_file(f);
    ASSERT_FALSE(text.empty());
    auto nl = text.find('\n');
    EXPECT_TRUE(std::regex_match(text.substr(0, nl + 1), line)) << text;
    EXPECT_TRUE(std::regex_match(text.substr(nl + 1), line)) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST(CoreOut, WholeLinesWithLineEnd) {
    test::CaptureStdout cap;
    out("📥 a");
    out("");
    EXPECT_EQ(cap.text(), "📥 a\n\n");
}

}  // namespace
}  // namespace noru
