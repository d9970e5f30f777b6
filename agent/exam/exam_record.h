#pragma once
// The result record: what the dialog shows and what the student answered, as the console
// and the student's report read it.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/py_json.h"
#include "exam/exam_document.h"

namespace noru::exam {

// The dialog's text operations the echo needs: sanitising an editor's rich text, and
// embedding pictures as data: URIs against the local base.
struct HtmlOps {
    std::function<std::string(const std::string& html)> sanitize;
    std::function<std::string(const std::string& html, const std::string& base)> embed;
};

// One question as shown, in the order shown.
struct ShownQuestion {
    ordered_json question;  // the question object as the dialog holds it
    ordered_json answer;    // made with the helpers below (or a number / text by type)
};

struct RecordInput {
    std::string title;
    ordered_json pass;  // the rule as pass_rule() gives it, or the document's pass object
    std::vector<ShownQuestion> questions;
    std::string class_name;
    bool auto_submitted = false;
    std::string local_base;  // file: URL of the exam's media folder
    HtmlOps html;
    std::time_t now = 0;  // 0: the clock
};

// The local time `t` in strftime's `format` (at most 63 bytes of text).
std::string local_time_text(std::time_t t, const char* format);
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string record_time_stamp(std::time_t t);
// {"type", "value" as a real number}, or null for a document without a valid rule.
ordered_json pass_rule(const ordered_json& document_pass);
// The same from the document model's rule.
ordered_json pass_rule(const PassRule& rule);

// The answers by type.
ordered_json single_answer(int index);                         // index or -1
ordered_json multi_answer(const std::vector<int>& ticked);     // ascending, each once
ordered_json matching_answer(const std::vector<int>& joined);  // per left element, -1 = none
ordered_json blanks_answer(const std::vector<std::string>& typed);
// The recording read now: data_b64 of the whole file, or error read_failed / no_file.
ordered_json audio_record_answer(const std::string& path, long long duration_ms);

// _collect_result: every key in its order; the echoed questions with their prompts
// sanitised and pictures embedded, matching columns embedded, right column in document order.
ordered_json build_result_record(const RecordInput& in);

}  // namespace noru::exam
