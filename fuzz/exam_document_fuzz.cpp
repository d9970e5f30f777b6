// An exam document of any bytes: loading, media collection and rewriting, the blanks and the
// rich-text sanitiser must not crash, and what they yield must follow their own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>

#include "exam/exam_document.h"
#include "exam/exam_fetch.h"
#include "exam/rich_text.h"

using namespace noru::exam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Any text is also a prompt: its blanks lie inside it, in order, each between asterisks.
    size_t last = 0;
    for (const Blank& b : parse_blanks(bytes)) {
        if (b.begin < last || b.end > bytes.size() || b.end < b.begin + 3) std::abort();
        if (bytes[b.begin] != '*' || bytes[b.end - 1] != '*') std::abort();
        for (const auto& a : b.answers)
            if (a.empty()) std::abort();
        last = b.end;
    }
    for (const ImgSource& s : img_sources(bytes))
        if (s.end > bytes.size() || bytes.compare(s.begin, s.end - s.begin, s.value) != 0)
            std::abort();
    const QString html = sanitize_qrichtext_html(QString::fromUtf8(bytes.data(), int(size)));
    if (!html.startsWith("<head>") || !html.endsWith("</div>")) std::abort();

    Json doc;
    try {
        doc = parse_exam_json(bytes);
    } catch (const ExamError&) {
        return 0;
    }
    try {
        read_time_limit(doc);
    } catch (const ExamError&) {
    }
    const bool manual = has_manual_grading_items(doc);
    try {
        const ExamDocument exam = read_exam(doc);
        if (exam.manual_grading != manual || exam.title.empty()) std::abort();
        for (const Question& q : exam.questions) {
            if (q.left_items.size() != q.right_items.size()) std::abort();
            if (q.type == QuestionType::true_false && q.options.size() != 2) std::abort();
            if (q.type == QuestionType::audio_record && q.max_seconds <= 0) std::abort();
        }
    } catch (const ExamError&) {
    }
    try {
        const std::string folder = "http://127.0.0.1:9/exams/";
        for (const MediaItem& m : collect_media(doc, folder)) {
            if (m.name.empty() || m.name == "." || m.name == "..") std::abort();
            if (m.name.find('/') != std::string::npos || m.name.find('\\') != std::string::npos)
                std::abort();
        }
        rewrite_media(doc, folder);
        doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const ExamError&) {
    }
    return 0;
}
