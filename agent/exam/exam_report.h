#pragma once
// The student's own result page: the submitted record scored and rendered as HTML, written
// to the report folder and opened with the desktop's default handler.

#include <ctime>
#include <optional>
#include <string>

#include "core/py_json.h"

namespace noru::exam {

// The student's name on the page: the profile's display_name, trimmed, or "(Không rõ tên)".
std::string report_student_name();

// The whole page for `record`.
std::string render_report(const ordered_json& record, const std::string& student_name);

// NORU/exam_result in the local data folder (the profile's folder).
std::string report_dir();
// "exam_result_YYYYMMDD_HHMMSS.html" for the local time `t`.
std::string report_file_name(std::time_t t);

// open_result_in_browser: writes the page (replacing a file of that name) and opens it; its
// path, or nothing when the folder or file cannot be written. GUI thread.
std::optional<std::string> open_result_in_browser(const ordered_json& record);

}  // namespace noru::exam
