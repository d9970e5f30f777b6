// What exams take from outside: the teacher's report payload (any text gives bytes or a
// refusal, and a standard encoding of any bytes comes back unchanged), and an echoed exam
// record of any shape is scored and rendered without a crash; the board's picture embedding
// takes any markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QString>

#include "core/py_json.h"
#include "exam/exam_report.h"
#include "exam/exam_scoring.h"
#include "exam/matching_board.h"
#include "exam/teacher_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::string err;
            (void)noru::exam::decode_teacher_b64(bytes, &err);
            const std::string std_form = QByteArray::fromStdString(bytes).toBase64().toStdString();
            if (noru::exam::decode_teacher_b64(std_form, &err) != bytes) std::abort();
            break;
        }
        case 1: {
            const auto j = noru::ordered_json::parse(bytes, nullptr, false);
            if (j.is_discarded()) break;
            const auto s = noru::exam::score_record(j);
            const auto v = noru::exam::verdict(j, s);
            if (!s.score && v != noru::exam::Verdict::none) std::abort();
            const std::string page = noru::exam::render_report(j, "x");
            if (page.rfind("<!DOCTYPE html>", 0) != 0) std::abort();
            break;
        }
        default: {
            const noru::exam::PictureReader reader = [](const QUrl&, QByteArray* b, QString*) {
                *b = QByteArray("GIF89a");
                return true;
            };
            const QString html = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
            (void)noru::exam::board_embed_pictures(html, QStringLiteral("http://10.0.0.1/e/"),
                                                   reader);
            (void)noru::exam::board_element_html(html);
        }
    }
    return 0;
}
