#pragma once
// The exam document as the console serves it: its two shapes, the seven question types and
// the keys the agent reads. Every value comes from outside, so reading it either yields a
// usable exam or throws ExamError with a text the student can be shown; it never crashes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace noru::exam {

using Json = nlohmann::ordered_json;

class ExamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class QuestionType {
    mcq_single,
    mcq_multi,
    true_false,
    fill_blank,
    matching,
    essay,
    audio_record
};

// The type for `name` spelled exactly (no trimming, case counts).
std::optional<QuestionType> question_type_from(const std::string& name);
const char* type_name(QuestionType t);
// The tag shown in the question box title, e.g. "[Tự luận]".
const char* type_tag(QuestionType t);
// Essays and spoken answers are graded by the teacher.
bool is_manually_graded(QuestionType t);

// One blank of a fill-in prompt: the bytes [begin, end) of the source, asterisks included,
// and its accepted answers (trimmed, empty ones dropped).
struct Blank {
    size_t begin = 0;
    size_t end = 0;
    std::vector<std::string> answers;
};
// The blanks of `source`, left to right, never overlapping: the shortest run of one or more
// characters between two asterisks without a line feed in it.
std::vector<Blank> parse_blanks(const std::string& source);

// The single-answer form: a whole number, a text holding one, or an object holding one of
// those under answer_index/index/value/selected/choice (the first key present).
std::optional<int64_t> read_answer_index(const Json& v);
// The set form: an array of whole numbers or texts of them (others dropped, sorted, each
// once), an object holding a set form under indices/correct_indices/selected/choices/values,
// or a single index standing for a set of one.
std::optional<std::vector<int64_t>> read_answer_indices(const Json& v);

// `points` shown with at most six significant digits and no trailing zeros.
std::string points_text(double points);

struct PassRule {
    enum class Kind { none, points, percent };
    Kind kind = Kind::none;
    double value = 0;
};

struct Question {
    QuestionType type = QuestionType::mcq_single;
    Json raw;  // the object as it came; echoed back with the answers
    std::string question_html;
    std::string question;
    double points = 1;
    std::string image;
    std::string audio;
    // The choices as shown (true/false already decided).
    std::vector<std::string> options;
    std::optional<int64_t> answer_index;
    std::optional<std::vector<int64_t>> correct_indices;
    // Essay.
    std::string placeholder;
    int hint_lines = 0;
    int max_words = 0;
    // Matching: only the pairs (the shorter column's length) are kept.
    std::vector<std::string> left_items;
    std::vector<std::string> right_items;
    bool shuffle_right = true;
    // Spoken answer.
    int max_seconds = 60;

    // The text the blanks are written in: question_html, else question.
    const std::string& blank_source() const;
    // Whether the prompt comes from question_html (not empty after trimming).
    bool has_html_prompt() const;
    std::vector<Blank> blanks() const;
    size_t pair_count() const { return left_items.size(); }
};

struct ExamDocument {
    std::string title;
    int64_t time_limit_sec = 0;
    PassRule pass;
    bool shuffle_questions = false;
    bool single_question = false;
    bool manual_grading = false;
    std::vector<Question> questions;
};

// Decodes the body (a leading byte-order mark skipped) as a JSON object. Throws ExamError:
// "Nội dung đề không phải JSON object." for any other top level, the parser's text for
// broken JSON or invalid UTF-8.
Json parse_exam_json(const std::string& body);
// `time_limit_sec` in whole seconds (0: none). Throws ExamError for text that is not a whole
// number and for values of other JSON types.
int64_t read_time_limit(const Json& doc);
// Reads the exam. Throws ExamError for the values that keep an exam from opening: an `items`
// that is not an array, an element that is not an object, non-numeric points, non-string
// media fields, options or column elements. An exam without usable questions is returned
// empty (the dialog refuses it).
ExamDocument read_exam(const Json& doc);
// Whether the teacher grades the exam: true also when the document cannot be read.
bool has_manual_grading_items(const Json& doc) noexcept;

// The question objects whose media are collected: the items of an "exam", the document
// itself for the single-question shape. Throws ExamError as read_exam does for `items`.
std::vector<Json*> media_objects(Json& doc);

// Media references of one question object, in the order they are fetched: image, audio,
// the <img> sources of question_html, then (matching only) those of left_items and
// right_items. Untrimmed, as written.
std::vector<std::string> media_references(const Json& q);
// Replaces every reference media_references() lists by `map(reference)`; an empty result
// leaves that reference as it was.
void rewrite_media_references(Json& q, const std::function<std::string(const std::string&)>& map);

// True for "data:" and "cid:" references (any letter case): used as they stand.
bool is_inline_reference(const std::string& ref);
// True when `ref` begins with a scheme and "://".
bool has_url_scheme(const std::string& ref);
// The <img> sources of an HTML text with their byte ranges, in order.
struct ImgSource {
    size_t begin = 0;  // of the value, inside the quotes
    size_t end = 0;
    std::string value;
};
std::vector<ImgSource> img_sources(const std::string& html);

}  // namespace noru::exam
