// The teacher's result page: the payload repairs, the page file in the temporary folder, the
// opener's call and the printed lines.
#include "exam/teacher_report.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include "core/py_json.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru::exam {
namespace {

std::string b64(const std::string& bytes, bool url_safe = false) {
    auto opt = url_safe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                        : QByteArray::Base64Encoding;
    return QByteArray::fromStdString(bytes).toBase64(opt).toStdString();
}

TEST(TeacherPayload, Repairs) {
    // Bytes chosen (after a plain start: a blank in front is trimmed) so that the standard form
    // holds "+" and "/" and the URL-safe one "-", "_".
    const std::string bytes = "xyz" + std::string("\xfb\xff\xbf\xfe", 4) + "ộ{\"t\": 1}";
    const std::string std_form = b64(bytes);
    ASSERT_NE(std_form.find('+'), std::string::npos);
    std::string spaced = std_form;
    for (auto& c : spaced)
        if (c == '+') c = ' ';
    std::string broken = std_form;
    broken.insert(10, "\r\n");
    const std::pair<std::string, const char*> cases[] = {
        {std_form, "standard"},
        {spaced, "spaces for +"},
        {"  " + std_form + "\n", "surrounding blanks"},
        {broken, "line break inside"},
        {b64(bytes, true), "URL-safe without fill"},
        {std_form.substr(0, std_form.find('=')), "standard without fill"},
        {std_form + "!!", "characters outside the alphabet"},
    };
    for (const auto& [text, name] : cases) {
        std::string err;
        EXPECT_EQ(decode_teacher_b64(text, &err), bytes) << name << ": " << err;
    }
}

TEST(TeacherPayload, UndecodableTextIsRefused) {
    std::string err;
    EXPECT_FALSE(decode_teacher_b64("abcde", &err));
    EXPECT_NE(err.find("1 more than a multiple of 4"), std::string::npos) << err;
    EXPECT_FALSE(decode_teacher_b64("ab!c", &err));
    EXPECT_EQ(err, "Incorrect padding");
}

class TeacherReport : public testing::Test {
  protected:
    void SetUp() override {
        set_report_opener([this](const std::string& path, std::string*) {
            opened_.push_back(path);
            return true;
        });
    }
    void TearDown() override { set_report_opener(nullptr); }
    std::string run(const std::string& text, std::optional<std::string>* path) {
        testing::internal::CaptureStdout();
        *path = show_teacher_result(text, dir_.path());
        return testing::internal::GetCapturedStdout();
    }

    test::TempDir dir_;
    std::vector<std::string> opened_;
};

TEST_F(TeacherReport, PageWithSpacesForPlusOpens) {
    const std::string html =
        "<html><body><h1>Điểm: 9/10 ✓</h1>" + std::string(40, '?') + "</body></html>";
    const std::string payload = json_compact({{"title", "Kết quả 10A1"}, {"html", html}}, false);
    std::string text = b64(payload);
    ASSERT_NE(text.find('+'), std::string::npos) << "the payload must exercise the repair";
    for (auto& c : text)
        if (c == '+') c = ' ';
    std::optional<std::string> path;
    const std::string printed = run(text, &path);
    ASSERT_TRUE(path) << printed;
    EXPECT_EQ(test::read_file(*path), html);
    const std::string name = path->substr(path->find_last_of("/\\") + 1);
    EXPECT_EQ(name.rfind("exam_result_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".html");
    EXPECT_EQ(path->rfind(dir_.path(), 0), 0u);
    EXPECT_EQ(opened_, std::vector<std::string>{*path});
    EXPECT_EQ(printed, "[result] opened: " + *path + " (Kết quả 10A1)\n");
}

TEST_F(TeacherReport, UrlSafePayloadWithoutFillAndDefaults) {
    const std::string payload = "{\"other\": \"\xff\xfe\" , \"x\": \"?>>>\"}";
    const std::string text = b64(payload, true);
    ASSERT_NE(text.find_first_of("-_"), std::string::npos);
    std::optional<std::string> path;
    const std::string printed = run(text, &path);
    ASSERT_TRUE(path) << printed;
    EXPECT_EQ(test::read_file(*path), "<i>Không có nội dung</i>");
    EXPECT_EQ(printed, "[result] opened: " + *path + " (Kết quả)\n");
}

TEST_F(TeacherReport, ThePageLandsInTheSystemTemporaryFolder) {
    std::optional<std::string> path;
    testing::internal::CaptureStdout();
    path = show_teacher_result(b64("{\"html\": \"<p>x</p>\"}"));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path) << printed;
    const std::string tmp = platform::temp_dir();
    EXPECT_EQ(path->rfind(tmp, 0), 0u) << *path << " not under " << tmp;
    EXPECT_EQ(test::read_file(*path), "<p>x</p>");
    EXPECT_EQ(opened_, std::vector<std::string>{*path});
    platform::remove_file(*path);
}

TEST_F(TeacherReport, FailuresArePrintedAndNothingOpens) {
    struct Case {
        std::string text;
        std::string printed;
    } cases[] = {
        {"abcde",
         "[result] b64 decode err: Invalid base64-encoded string: number of data "
         "characters (5) cannot be 1 more than a multiple of 4  (len=5)\n"},
        {b64("[1, 2]"), "[result] open err: "},
        {b64("không phải json"), "[result] open err: "},
    };
    for (const auto& c : cases) {
        std::optional<std::string> path;
        const std::string printed = run(c.text, &path);
        EXPECT_FALSE(path);
        EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '\n');
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    }
    EXPECT_TRUE(opened_.empty());
}

// A payload nested past 512 levels is refused as no JSON; one at the limit opens.
TEST_F(TeacherReport, APayloadNestedPastTheLimitIsRefused) {
    const auto nested = [](size_t levels) {
        return "{\"html\": \"<p>x</p>\", \"x\": " + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    std::optional<std::string> path;
    std::string printed = run(b64(nested(512)), &path);
    ASSERT_TRUE(path) << printed;
    EXPECT_EQ(test::read_file(*path), "<p>x</p>");
    printed = run(b64(nested(100000)), &path);
    EXPECT_FALSE(path);
    EXPECT_EQ(printed, "[result] open err: nội dung không phải JSON\n");
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(TeacherReport, AnUnwritableFolderIsReported) {
    std::optional<std::string> path;
    testing::internal::CaptureStdout();
    path = show_teacher_result(b64("{\"html\": \"x\"}"), dir_.file("missing/deeper"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(path);
    EXPECT_EQ(printed.rfind("[result] open err: ", 0), 0u) << printed;
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace noru::exam
