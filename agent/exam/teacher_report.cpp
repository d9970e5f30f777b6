#include "exam/teacher_report.h"

#include <mutex>

#include <QDir>
#include <QTemporaryFile>

#include "core/json_depth.h"
#include "core/log.h"
#include "core/py_json.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/system_info.h"

namespace noru::exam {

namespace {

std::mutex g_opener_mutex;
PageOpener g_opener;  // guarded by g_opener_mutex

int b64_value(char c, bool url_safe) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url_safe ? '-' : '+')) return 62;
    if (c == (url_safe ? '_' : '/')) return 63;
    return -1;
}

}  // namespace

void set_report_opener(PageOpener opener) {
    std::lock_guard<std::mutex> lk(g_opener_mutex);
    g_opener = std::move(opener);
}

bool open_report_page(const std::string& path, std::string* err) {
    PageOpener opener;
    {
        std::lock_guard<std::mutex> lk(g_opener_mutex);
        opener = g_opener;
    }
    if (opener) return opener(path, err);
    return platform::open_with_default_handler(path, err);
}

std::optional<std::string> decode_teacher_b64(const std::string& text, std::string* err) {
    std::string t;
    for (char c : trim(text)) {
        if (c == '\r' || c == '\n') continue;
        t += c == ' ' ? '+' : c;
    }
    while (t.size() % 4 != 0) t += '=';
    const bool url_safe = t.find_first_of("-_") != std::string::npos;
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    size_t data = 0, pads = 0;
    for (char c : t) {
        const size_t quad = data % 4;
        if (c == '=') {
            // A complete fill ends the data; what follows it is not read.
            if (quad >= 2 && quad + ++pads >= 4) break;
            continue;
        }
        const int v = b64_value(c, url_safe);
        if (v < 0) continue;
        pads = 0;
        ++data;
        acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (data % 4 == 1) {
        if (err)
            *err = "Invalid base64-encoded string: number of data characters (" +
                   std::to_string(data) + ") cannot be 1 more than a multiple of 4";
        return std::nullopt;
    }
    if (data % 4 != 0 && data % 4 + pads < 4) {
        if (err) *err = "Incorrect padding";
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> show_teacher_result(const std::string& b64,
                                               const std::string& temp_dir) {
    try {
        std::string err;
        const auto bytes = decode_teacher_b64(b64, &err);
        if (!bytes) {
            std::string repaired;
            for (char c : trim(b64))
                if (c != '\r' && c != '\n') repaired += c;
            out("[result] b64 decode err: " + err + "  (len=" + std::to_string(repaired.size()) +
                ")");
            return std::nullopt;
        }
        const std::string text = utf8_sanitize(*bytes);
        const auto doc = json_too_deep(text) ? ordered_json(ordered_json::value_t::discarded)
                                             : ordered_json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            out("[result] open err: " + std::string(doc.is_discarded()
                                                        ? "nội dung không phải JSON"
                                                        : "nội dung không phải JSON object"));
            return std::nullopt;
        }
        auto text_of = [&](const char* key, const std::string& dflt) {
            auto it = doc.find(key);
            return it != doc.end() && it->is_string() ? it->get<std::string>() : dflt;
        };
        const std::string title = text_of("title", "Kết quả");
        const std::string html = text_of("html", "<i>Không có nội dung</i>");
        const QString dir =
            QString::fromStdString(temp_dir.empty() ? platform::temp_dir() : temp_dir);
        QTemporaryFile file(QDir(dir).filePath(QStringLiteral("exam_result_XXXXXX.html")));
        file.setAutoRemove(false);
        if (!file.open() ||
            file.write(html.data(), static_cast<qint64>(html.size())) !=
                static_cast<qint64>(html.size()) ||
            !file.flush()) {
            out("[result] open err: " + file.errorString().toStdString());
            return std::nullopt;
        }
        const std::string path = QDir::toNativeSeparators(file.fileName()).toStdString();
        file.close();
        if (!open_report_page(path, &err)) {
            out("[result] open err: " + err);
            return std::nullopt;
        }
        out("[result] opened: " + path + " (" + title + ")");
        return path;
    } catch (const std::exception& e) {
        out(std::string("[result] open err: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace noru::exam
