#include "exam/exam_report.h"

#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include "core/json_depth.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "exam/exam_record.h"
#include "exam/exam_scoring.h"
#include "exam/teacher_report.h"
#include "platform/system_info.h"

namespace noru::exam {

namespace {

std::string esc(const std::string& s) {
    return QString::fromStdString(s).toHtmlEscaped().toStdString();
}

std::string text_at(const ordered_json& o, const char* key) {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* kFragmentHead =
    "<head><meta charset=\"utf-8\"><style>"
    "html,body,div,p,table,td,th,li,code{font-size:14pt;font-family:\"Segoe UI\",sans-serif;}"
    "img{max-width:100%;height:auto;}"
    "table{max-width:100%;border-collapse:collapse;}"
    "p,div{margin:4px 0;}"
    "code{white-space:normal;}"
    "</style></head>";

// A fragment as it stands in the page: plain text in a div, markup as it is, both after the
// fragment's own head and inside a div that wraps long words.
std::string wrap(const std::string& fragment) {
    std::string body = fragment;
    if (fragment.empty())
        body = "<div>—</div>";
    else if (fragment.find('<') == std::string::npos)
        body = "<div>" + fragment + "</div>";
    return "<div style=\"word-break:break-word;overflow-wrap:anywhere;white-space:normal\">" +
           std::string(kFragmentHead) + body + "</div>";
}

const char* kRight = "background:#e6ffed;border:1px solid #4caf50;";
const char* kMissed = "background:#f0fff4;border:1px solid #8bc34a;";
const char* kWrong = "background:#ffecec;border:1px solid #ef5350;";

std::string option_block(const std::string& option, bool correct, bool chosen, bool keyed) {
    std::string style, mark;
    if (!keyed) {
        style = chosen ? "font-weight:600;" : "";
    } else if (correct && chosen) {
        style = kRight, mark = "✅ ";
    } else if (correct) {
        style = kMissed, mark = "✔ ";
    } else if (chosen) {
        style = kWrong, mark = "❌ ";
    }
    if (!mark.empty()) style += "border-radius:4px;padding:2px;";
    return "<div style=\"" + style + "\">" + mark + wrap(option) + "</div>";
}

std::vector<std::string> strings_of(const ordered_json& q, const char* key) {
    std::vector<std::string> out;
    if (!q.is_object()) return out;
    auto it = q.find(key);
    if (it == q.end() || !it->is_array()) return out;
    for (const auto& e : *it) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return out;
}

const char* kBox = "padding:4px;border:1px solid #d0d7de;border-radius:6px;";

std::string choice_part(const ordered_json& q, const ordered_json& chosen, bool multi) {
    std::set<int64_t> right, got;
    bool keyed = false;
    auto key = q.find(multi ? "correct_indices" : "answer_index");
    if (multi) {
        if (key != q.end())
            if (auto s = read_answer_indices(*key))
                right.insert(s->begin(), s->end()), keyed = true;
        if (auto s = read_answer_indices(chosen)) got.insert(s->begin(), s->end());
    } else {
        if (key != q.end())
            if (auto i = read_answer_index(*key)) right = {*i}, keyed = true;
        if (auto i = read_answer_index(chosen)) got = {*i};
    }
    std::string out;
    const auto options = strings_of(q, "options");
    for (size_t i = 0; i < options.size(); ++i) {
        const auto idx = static_cast<int64_t>(i);
        out += option_block(options[i], right.count(idx) > 0, got.count(idx) > 0, keyed);
    }
    return out;
}

std::string fill_part(const ordered_json& q, const ordered_json& chosen) {
    const auto blanks = parse_blanks(prompt_source(q));
    const size_t rows = std::max(blanks.size(), chosen.is_array() ? chosen.size() : size_t{0});
    std::string out =
        "<table style=\"width:100%;font-size:14pt;border-collapse:collapse\">"
        "<colgroup><col style=\"width:8%\"><col style=\"width:46%\"><col style=\"width:46%\">"
        "</colgroup><tr style=\"background:#f2f2f2\"><th>Ô</th><th>Bài làm</th>"
        "<th>Đáp án chấp nhận</th></tr>";
    for (size_t k = 0; k < rows; ++k) {
        const ordered_json typed_json =
            chosen.is_array() && k < chosen.size() ? chosen[k] : ordered_json();
        const std::string typed = typed_json.is_string() ? typed_json.get<std::string>() : "";
        const bool has_blank = k < blanks.size();
        const bool accepted = has_blank && blank_accepts(blanks[k], typed);
        std::string colour;
        if (accepted)
            colour = "background:#e6ffed;border-color:#4caf50;";
        else if (!typed.empty())
            colour = "background:#ffecec;border-color:#ef5350;";
        std::string acc;
        if (has_blank)
            for (const auto& a : blanks[k].answers)
                acc += (acc.empty() ? "" : ", ") + ("<code>" + esc(a) + "</code>");
        out += "<tr><td style=\"text-align:center\">[" + std::to_string(k + 1) +
               "]</td><td><div style=\"" + kBox + colour + "\">" +
               (typed.empty() ? "—" : esc(typed)) + "</div></td><td><div style=\"" + kBox + "\">" +
               (acc.empty() ? "—" : acc) + "</div></td></tr>";
    }
    return out + "</table>";
}

std::string matching_part(const ordered_json& q, const ordered_json& chosen) {
    const auto left = strings_of(q, "left_items");
    const auto right = strings_of(q, "right_items");
    const size_t n = std::min(left.size(), right.size());
    std::string out =
        "<table style=\"width:100%;border-collapse:collapse\"><colgroup>"
        "<col style=\"width:33%\"><col style=\"width:33%\"><col style=\"width:34%\"></colgroup>"
        "<tr><th>Trái</th><th>Học viên chọn</th><th>Đáp án đúng</th></tr>";
    for (size_t k = 0; k < n; ++k) {
        std::optional<int64_t> pick;
        if (chosen.is_array() && k < chosen.size()) pick = read_answer_index(chosen[k]);
        const bool none = !pick || *pick < 0 || *pick >= static_cast<int64_t>(right.size());
        std::string colour;
        if (!none)
            colour = *pick == static_cast<int64_t>(k) ? "background:#e6ffed;border-color:#4caf50;"
                                                      : "background:#ffecec;border-color:#ef5350;";
        out += "<tr><td>" + wrap(left[k]) + "</td><td><div style=\"" + kBox + colour + "\">" +
               (none ? std::string("—") : wrap(right[static_cast<size_t>(*pick)])) +
               "</div></td><td><div style=\"" + kBox + "\">" + wrap(right[k]) + "</div></td></tr>";
    }
    return out + "</table>";
}

std::string page_style() {
    const std::string bg = deployment_setting("report_background_url").value_or("");
    std::string bg_css;
    if (!bg.empty()) bg_css = "background:url('" + esc(bg) + "') center/cover no-repeat fixed;";
    return "<style>"
           "body{font-family:\"Segoe UI\",sans-serif;font-size:14pt;line-height:1.4;margin:0;"
           "color:#111;" +
           bg_css +
           "}"
           ".wrap{max-width:960px;margin:24pt auto;padding:20pt;background:rgba(255,255,255,.96);"
           "border-radius:16px;box-shadow:0 10px 30px rgba(0,0,0,.18);"
           "backdrop-filter:saturate(120%) blur(2px);}"
           ".hdr{display:grid;grid-template-columns:66% 17% 17%;gap:12px;align-items:center;"
           "margin-bottom:14pt;margin-right:15pt;}"
           ".exam-title{font-size:18pt;font-weight:700;margin:0;}"
           ".student{font-size:14pt;color:#333;margin-top:4px;}"
           ".score,.verdict{border:1px solid #d0d7de;border-radius:8px;padding:16px;"
           "text-align:center;font-weight:bold;height:100%;display:flex;flex-direction:column;"
           "justify-content:center;align-items:center;box-sizing:border-box;}"
           ".score{background:#f7fbff;}"
           ".score .value{font-size:18pt;}"
           ".verdict .value{font-size:18pt;text-transform:uppercase;color:#fff;margin:0;}"
           ".verdict.pass{background:#22c55e;border-color:#16a34a;}"
           ".verdict.fail{background:#ef4444;border-color:#dc2626;}"
           "hr{border:none;height:1px;background:rgba(0,0,0,.08);margin:14px 0;}"
           "@media print{body{background:none;}.wrap{box-shadow:none;background:#fff;}}"
           "</style>";
}

}  // namespace

std::string report_student_name() {
    const std::string path = profile_file();
    try {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        check_json_depth(std::string_view(bytes.constData(), size_t(bytes.size())));
        const auto j = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        std::string name = trim(text_at(j, "display_name"));
        if (!name.empty()) return name;
    } catch (const std::exception& e) {
        out(std::string("[show_result] lỗi đọc client_profile.json: ") + e.what());
    }
    return "(Không rõ tên)";
}

std::string render_report(const ordered_json& record, const std::string& student_name) {
    const ExamScore s = score_record(record);
    const Verdict v = verdict(record, s);
    std::string title;
    if (record.is_object()) {
        for (const char* where : {"exam", "exam_meta"}) {
            auto e = record.find(where);
            if (e != record.end()) title = text_at(*e, "title");
            if (!title.empty()) break;
        }
    }
    const std::string score_text =
        s.score ? points_form(*s.score) + "/" + points_form(s.total) : std::string("—");
    const char* verdict_text = v == Verdict::pass ? "Đạt" : v == Verdict::fail ? "Không đạt" : "—";
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kết quả</title>" +
                       page_style() + "</head><body><div class=\"wrap\">";
    page += "<div class=\"hdr\"><div><div class=\"exam-title\">" + esc(title) +
            "</div><div class=\"student\">👤 " + esc(student_name) + "</div></div>";
    page +=
        "<div class=\"score\"><div>Điểm</div><div class=\"value\">" + score_text + "</div></div>";
    page += std::string("<div class=\"verdict ") + (v == Verdict::pass ? "pass" : "fail") +
            "\"><div class=\"value\">" + verdict_text + "</div></div></div>";
    page += "<div style=\"height:12px\"></div>";
    const auto& items = record_items(record);
    const auto& answers = record_answers(record);
    for (size_t k = 0; k < items.size(); ++k) {
        const ordered_json& q = items[k];
        const ordered_json chosen = k < answers.size() ? answers[k] : ordered_json();
        std::string line_score = "—", line_max = "—";
        try {
            line_max = points_form(max_points(q));
            line_score = points_form(question_score(q, chosen, false));
        } catch (const std::exception&) {
        }
        page += "<hr style=\"border:none;height:1px;background:#ddd;margin:14px 0\">";
        page += "<div><b>Câu " + std::to_string(k + 1) + ": (điểm " + line_score + "/" + line_max +
                ")</b></div>";
        const std::string html = text_at(q, "question_html");
        page += wrap(trim(html).empty() ? "<div>" + text_at(q, "question") + "</div>" : html);
        const std::string type = trim(text_at(q, "type"));
        if (type == "mcq_single" || type == "true_false")
            page += choice_part(q, chosen, false);
        else if (type == "mcq_multi")
            page += choice_part(q, chosen, true);
        else if (type == "fill_blank")
            page += fill_part(q, chosen);
        else if (type == "matching")
            page += matching_part(q, chosen);
    }
    return page + "</div></body></html>";
}

std::string report_dir() {
    return platform::path_join(get_profile_dir(), "exam_result");
}

std::string report_file_name(std::time_t t) {
    return local_time_text(t, "exam_result_%Y%m%d_%H%M%S.html");
}

std::optional<std::string> open_result_in_browser(const ordered_json& record) {
    try {
        const std::string dir = report_dir();
        if (!QDir().mkpath(QString::fromStdString(dir))) {
            out("[show_result] không tạo được thư mục " + dir);
            return std::nullopt;
        }
        const std::string path = platform::path_join(dir, report_file_name(std::time(nullptr)));
        const std::string page = render_report(record, report_student_name());
        QSaveFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(page.data(), static_cast<qint64>(page.size())) !=
                static_cast<qint64>(page.size()) ||
            !f.commit()) {
            out("[show_result] lỗi ghi " + path + ": " + f.errorString().toStdString());
            return std::nullopt;
        }
        std::string err;
        if (!open_report_page(path, &err)) out("[show_result] lỗi mở " + path + ": " + err);
        return path;
    } catch (const std::exception& e) {
        out(std::string("[show_result] lỗi: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace noru::exam
