#pragma once
// The teacher's finished result page: Base64 text from the console, repaired the ways form
// decoding and URL-safe encoders damage it, written to a temporary file and opened.

#include <functional>
#include <optional>
#include <string>

namespace noru::exam {

// Opens a written page; true when the desktop took it.
using PageOpener = std::function<bool(const std::string& path, std::string* err)>;

// The opener of every report page: the desktop's default handler unless a test set another
// (an empty function restores the default).
void set_report_opener(PageOpener opener);
bool open_report_page(const std::string& path, std::string* err);

// Spaces back to "+", line breaks out, "=" fill to a multiple of four; the URL-safe alphabet
// when "-" or "_" appear; other characters skipped. Nothing (with *err) when the data
// characters cannot form whole bytes.
std::optional<std::string> decode_teacher_b64(const std::string& text, std::string* err);

// _onShowResult: decodes the payload, writes its page to "exam_result_<random>.html" in the
// system's temporary folder (`temp_dir` when not empty), opens it and prints the outcome.
// The page's path, or nothing after a printed failure. Never throws.
std::optional<std::string> show_teacher_result(const std::string& b64,
                                               const std::string& temp_dir = {});

}  // namespace noru::exam
