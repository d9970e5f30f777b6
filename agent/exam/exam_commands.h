#pragma once
// The commands of exams: open one, the console's acknowledgement, the result report.

#include <string>
#include <vector>

#include "core/command.h"

namespace noru::exam {

struct ExamOpenArgs {
    std::string url;
    std::string class_name;
};
nlohmann::ordered_json describe(const ExamOpenArgs& a);

struct ResultShowArgs {
    std::string b64;
};
nlohmann::ordered_json describe(const ResultShowArgs& a);

// Ids: exam_open, exam_submit_ack, exam_result_show.
std::vector<CommandDef> commands();

}  // namespace noru::exam
