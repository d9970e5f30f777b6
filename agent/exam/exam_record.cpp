#include "exam/exam_record.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "core/text.h"
#include "exam/rich_text.h"
#include "platform/system_info.h"

namespace noru::exam {

std::string local_time_text(std::time_t t, const char* format) {
    const std::tm tm = platform::local_time(t);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string record_time_stamp(std::time_t t) {
    return local_time_text(t, "%Y-%m-%d %H:%M:%S");
}

ordered_json pass_rule(const ordered_json& p) {
    if (!p.is_object()) return nullptr;
    auto t = p.find("type");
    if (t == p.end() || !t->is_string()) return nullptr;
    const std::string type = t->get<std::string>();
    if (type != "points" && type != "percent") return nullptr;
    double value = 0;
    auto v = p.find("value");
    if (v != p.end() && v->is_number() && !v->is_boolean()) {
        value = v->get<double>();
    } else if (v != p.end() && v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) value = d;
    }
    ordered_json r;
    r["type"] = type;
    r["value"] = value;
    return r;
}

ordered_json pass_rule(const PassRule& rule) {
    if (rule.kind == PassRule::Kind::none) return nullptr;
    ordered_json r;
    r["type"] = rule.kind == PassRule::Kind::points ? "points" : "percent";
    r["value"] = rule.value;
    return r;
}

ordered_json single_answer(int index) {
    return index < 0 ? -1 : index;
}

ordered_json multi_answer(const std::vector<int>& ticked) {
    const std::set<int> s(ticked.begin(), ticked.end());
    ordered_json a = ordered_json::array();
    for (int i : s)
        if (i >= 0) a.push_back(i);
    return a;
}

ordered_json matching_answer(const std::vector<int>& joined) {
    ordered_json a = ordered_json::array();
    for (int r : joined) a.push_back(r < 0 ? -1 : r);
    return a;
}

ordered_json blanks_answer(const std::vector<std::string>& typed) {
    ordered_json a = ordered_json::array();
    for (const auto& t : typed) a.push_back(t);
    return a;
}

ordered_json audio_record_answer(const std::string& path, long long duration_ms) {
    ordered_json a;
    a["type"] = "audio_record";
    const QString p = QString::fromStdString(path);
    if (path.empty() || !QFileInfo(p).isFile()) {
        a["error"] = "no_file";
        return a;
    }
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly)) {
        a["error"] = "read_failed";
        return a;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        a["error"] = "read_failed";
        return a;
    }
    a["filename"] = QFileInfo(p).fileName().toStdString();
    a["mime"] =
        mime_type_for_name(QFileInfo(p).fileName(), QStringLiteral("audio/wav")).toStdString();
    a["data_b64"] = bytes.toBase64().toStdString();
    a["duration_ms"] = duration_ms;
    return a;
}

namespace {

bool blank_string(const ordered_json& v) {
    return !v.is_string() || trim(v.get<std::string>()).empty();
}

ordered_json echo_question(const ordered_json& q, const RecordInput& in) {
    ordered_json e = q;
    if (!e.is_object()) return e;
    auto html = e.find("question_html");
    if (html != e.end() && html->is_string() && !html->get<std::string>().empty()) {
        std::string h = html->get<std::string>();
        if (in.html.sanitize) h = in.html.sanitize(h);
        if (in.html.embed) h = in.html.embed(h, in.local_base);
        *html = h;
    }
    auto type = e.find("type");
    if (type == e.end() || !type->is_string() || trim(type->get<std::string>()) != "matching")
        return e;
    for (const char* key : {"left_items", "right_items"}) {
        auto col = e.find(key);
        if (col == e.end() || !col->is_array()) continue;
        for (auto& el : *col)
            if (!blank_string(el) && in.html.embed)
                el = in.html.embed(el.get<std::string>(), in.local_base);
    }
    return e;
}

}  // namespace

ordered_json build_result_record(const RecordInput& in) {
    const std::time_t now = in.now ? in.now : std::time(nullptr);
    const ordered_json pass = pass_rule(in.pass);
    ordered_json items = ordered_json::array();
    ordered_json answers = ordered_json::array();
    for (const auto& sq : in.questions) {
        items.push_back(echo_question(sq.question, in));
        answers.push_back(sq.answer);
    }
    ordered_json r;
    r["type"] = "exam_result";
    r["submitted_at"] = record_time_stamp(now);
    ordered_json meta;
    meta["class_name"] = in.class_name;
    meta["auto_submitted"] = in.auto_submitted;
    if (in.auto_submitted) meta["auto_reason"] = "time_up";
    meta["submitted_at"] = record_time_stamp(in.now ? in.now : std::time(nullptr));
    r["meta"] = meta;
    r["exam_meta"] = {{"title", in.title}, {"question_count", in.questions.size()}, {"pass", pass}};
    r["exam"] = {{"type", "exam"}, {"title", in.title}, {"items", items}, {"pass", pass}};
    r["answers"] = answers;
    return r;
}

}  // namespace noru::exam
