#pragma once
// Scoring of a submitted result record against the answer keys its echoed questions carry.

#include <optional>
#include <string>
#include <vector>

#include "core/py_json.h"
#include "exam/exam_document.h"

namespace noru::exam {

// Rounded to two decimals, trailing zeros and point removed: 2.5, 3, 0.33.
std::string points_form(double v);
// `points` as a real number; absent, null or 0 count as 1. Throws on a value that is no
// number.
double max_points(const ordered_json& question);

// The prompt the blanks are read from: question_html unless blank, else question.
std::string prompt_source(const ordered_json& question);
// Trimmed, Unicode lower-cased; the form typed and accepted answers are compared in.
std::string fold_answer(const std::string& text);
// Whether the typed text is one of the blank's answers (a blank without answers takes only
// an empty one).
bool blank_accepts(const Blank& blank, const std::string& typed);

// One question's score. `for_total`: the mcq_multi rule of the total (an empty key matches
// an empty choice). Essays and recordings score 0. Throws when the question cannot be scored.
double question_score(const ordered_json& question, const ordered_json& chosen, bool for_total);

struct ExamScore {
    std::optional<double> score;  // nothing when scoring failed
    double total = 0;             // the sum of the maximum points
};
ExamScore score_record(const ordered_json& record);

enum class Verdict { none, pass, fail };
// From the pass rule of the record's exam (else exam_meta).
Verdict verdict(const ordered_json& record, const ExamScore& s);

// The record's echoed questions and answers (empty when missing).
const ordered_json& record_items(const ordered_json& record);
const ordered_json& record_answers(const ordered_json& record);

}  // namespace noru::exam
