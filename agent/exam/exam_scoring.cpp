#include "exam/exam_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <QString>

#include "core/text.h"

namespace noru::exam {

namespace {

const ordered_json& null_json() {
    static const ordered_json n;
    return n;
}

double real_of(const ordered_json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const QString t = QString::fromStdString(v.get<std::string>()).trimmed();
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return 0;
}

}  // namespace

std::string points_form(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100.0) / 100.0);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

double max_points(const ordered_json& q) {
    auto it = q.find("points");
    if (it == q.end() || it->is_null()) return 1;
    double p = 0;
    if (it->is_number() && !it->is_boolean()) {
        p = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        p = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) throw std::runtime_error("points is not a number");
    } else {
        throw std::runtime_error("points is not a number");
    }
    if (!std::isfinite(p)) throw std::runtime_error("points is not finite");
    return p == 0 ? 1 : p;
}

std::string prompt_source(const ordered_json& q) {
    auto text = [&](const char* key) {
        auto it = q.find(key);
        return it != q.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string html = text("question_html");
    return trim(html).empty() ? text("question") : html;
}

std::string fold_answer(const std::string& text) {
    return QString::fromStdString(trim(text)).toLower().toStdString();
}

bool blank_accepts(const Blank& blank, const std::string& typed) {
    const std::string t = fold_answer(typed);
    if (blank.answers.empty()) return t.empty();
    for (const auto& a : blank.answers)
        if (fold_answer(a) == t) return true;
    return false;
}

double question_score(const ordered_json& q, const ordered_json& chosen, bool for_total) {
    if (!q.is_object()) throw std::runtime_error("question is not an object");
    const double pts = max_points(q);
    auto it = q.find("type");
    const std::string type = it != q.end() && it->is_string() ? trim(it->get<std::string>()) : "";
    if (type == "mcq_single" || type == "true_false") {
        auto key = q.find("answer_index");
        const auto right = key == q.end() ? std::optional<int64_t>() : read_answer_index(*key);
        const auto got = read_answer_index(chosen);
        return right && got && *right == *got ? pts : 0;
    }
    if (type == "mcq_multi") {
        auto key = q.find("correct_indices");
        using Set = std::vector<int64_t>;
        const Set right =
            (key == q.end() ? std::optional<Set>() : read_answer_indices(*key)).value_or(Set{});
        const Set got = read_answer_indices(chosen).value_or(Set{});
        if (right.empty() && !for_total) return 0;
        return right == got ? pts : 0;
    }
    if (type == "fill_blank") {
        const auto blanks = parse_blanks(prompt_source(q));
        if (blanks.empty()) return 0;
        double sum = 0;
        for (size_t k = 0; k < blanks.size(); ++k) {
            const ordered_json& typed =
                chosen.is_array() && k < chosen.size() ? chosen[k] : null_json();
            if (blank_accepts(blanks[k], typed.is_string() ? typed.get<std::string>() : ""))
                sum += pts / static_cast<double>(blanks.size());
        }
        return std::min(sum, pts);
    }
    if (type == "matching") {
        auto size_of = [&](const char* key) {
            auto c = q.find(key);
            return c != q.end() && c->is_array() ? c->size() : size_t{0};
        };
        const size_t n = std::min(size_of("left_items"), size_of("right_items"));
        if (n == 0) return 0;
        double sum = 0;
        for (size_t k = 0; k < n; ++k) {
            const auto pick = chosen.is_array() && k < chosen.size() ? read_answer_index(chosen[k])
                                                                     : std::optional<int64_t>();
            if (pick && *pick == static_cast<int64_t>(k)) sum += pts / static_cast<double>(n);
        }
        return std::min(sum, pts);
    }
    return 0;
}

const ordered_json& record_items(const ordered_json& record) {
    if (!record.is_object()) return null_json();
    auto e = record.find("exam");
    if (e == record.end() || !e->is_object()) return null_json();
    auto i = e->find("items");
    return i != e->end() && i->is_array() ? *i : null_json();
}

const ordered_json& record_answers(const ordered_json& record) {
    if (!record.is_object()) return null_json();
    auto a = record.find("answers");
    return a != record.end() && a->is_array() ? *a : null_json();
}

ExamScore score_record(const ordered_json& record) {
    ExamScore s;
    const auto& items = record_items(record);
    const auto& answers = record_answers(record);
    double score = 0;
    bool ok = true;
    for (size_t k = 0; k < items.size(); ++k) {
        try {
            s.total += max_points(items[k]);
        } catch (const std::exception&) {
            ok = false;
        }
        try {
            score += question_score(items[k], k < answers.size() ? answers[k] : null_json(), true);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (ok) s.score = score;
    return s;
}

Verdict verdict(const ordered_json& record, const ExamScore& s) {
    if (!s.score || s.total == 0) return Verdict::none;
    const ordered_json* rule = nullptr;
    for (const char* where : {"exam", "exam_meta"}) {
        if (!record.is_object()) break;
        auto e = record.find(where);
        if (e == record.end() || !e->is_object()) continue;
        auto p = e->find("pass");
        if (p != e->end() && p->is_object()) {
            rule = &*p;
            break;
        }
    }
    if (!rule) return Verdict::none;
    auto t = rule->find("type");
    const std::string type = t != rule->end() && t->is_string() ? t->get<std::string>() : "";
    auto v = rule->find("value");
    const double value = v == rule->end() ? 0 : real_of(*v);
    const double score = *s.score + 1e-9;
    if (type == "points") return score >= value ? Verdict::pass : Verdict::fail;
    if (type == "percent") return score >= value / 100.0 * s.total ? Verdict::pass : Verdict::fail;
    return Verdict::none;
}

}  // namespace noru::exam
