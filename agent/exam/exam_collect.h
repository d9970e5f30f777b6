#pragma once
// The exam dialog's pieces from the other parts of the exam: the result record built from what
// the dialog shows and holds, and the matching board in a matching question's slot.

#include "exam/exam_dialog.h"
#include "exam/exam_record.h"

namespace noru::exam {

// The echo's text operations: the rich-text sanitiser and picture embedding the dialog uses.
HtmlOps dialog_html_ops();

// _collect_result over the dialog's questions in the order shown and their answers.
Json collect_record(const ExamStudentDialog& dialog);

// The board for a matching question: the right column in document order, shuffled uniformly
// when the question asks for it.
QWidget* make_matching_board(const Question& q,
                             std::function<void(const std::vector<int>&)> changed,
                             const QString& local_base, QWidget* parent);

}  // namespace noru::exam
