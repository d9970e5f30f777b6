#include "exam/exam_document.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include <QString>

#include "core/json_depth.h"
#include "core/text.h"

namespace noru::exam {

namespace {

struct TypeInfo {
    QuestionType type;
    const char* name;
    const char* tag;
};

constexpr TypeInfo kTypes[] = {
    {QuestionType::mcq_single, "mcq_single", "[Chọn một đáp án đúng]"},
    {QuestionType::mcq_multi, "mcq_multi", "[Chọn các đáp án đúng]"},
    {QuestionType::true_false, "true_false", "[True/False]"},
    {QuestionType::fill_blank, "fill_blank", "[Điền từ đúng vào ô trống]"},
    {QuestionType::matching, "matching", "[Nối cặp]"},
    {QuestionType::essay, "essay", "[Tự luận]"},
    {QuestionType::audio_record, "audio_record", "[Ghi âm câu trả lời]"},
};

const TypeInfo& info(QuestionType t) {
    for (const auto& i : kTypes)
        if (i.type == t) return i;
    return kTypes[0];
}

// Larger limits than any exam needs; they only keep arithmetic on hostile values defined.
constexpr int64_t kMaxSeconds = int64_t(10) * 365 * 24 * 3600;
constexpr int kMaxNesting = 16;

std::optional<int64_t> whole_text(const std::string& raw) {
    const std::string t = trim(raw);
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        if (v < std::numeric_limits<int64_t>::max() / 10 - 10) v = v * 10 + (t[i] - '0');
    }
    return neg ? -v : v;
}

std::optional<int64_t> whole_number(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned())
            return int64_t(std::min<uint64_t>(v.get<uint64_t>(), uint64_t(INT64_MAX)));
        return v.get<int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

std::optional<int64_t> index_form(const Json& v, int depth) {
    if (depth > kMaxNesting) return std::nullopt;
    if (auto n = whole_number(v)) return n;
    if (v.is_string()) return whole_text(v.get<std::string>());
    if (v.is_object()) {
        for (const char* k : {"answer_index", "index", "value", "selected", "choice"})
            if (v.contains(k)) return index_form(v.at(k), depth + 1);
    }
    return std::nullopt;
}

std::optional<std::vector<int64_t>> indices_form(const Json& v, int depth) {
    if (depth > kMaxNesting) return std::nullopt;
    if (v.is_array()) {
        std::vector<int64_t> out;
        for (const auto& e : v) {
            std::optional<int64_t> n = whole_number(e);
            if (!n && e.is_string()) n = whole_text(e.get<std::string>());
            if (n) out.push_back(*n);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    if (v.is_object()) {
        for (const char* k : {"indices", "correct_indices", "selected", "choices", "values"})
            if (v.contains(k)) return indices_form(v.at(k), depth + 1);
    }
    if (auto one = index_form(v, depth)) return std::vector<int64_t>{*one};
    return std::nullopt;
}

std::string type_text(const Json& q) {
    if (!q.is_object()) return {};
    const auto it = q.find("type");
    return it != q.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A text field: null or absent is empty; other JSON types are shown as nothing too.
std::string text_field(const Json& q, const char* key) {
    const auto it = q.find(key);
    return it != q.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A media field: a string or null; anything else stops the exam from opening.
std::string media_field(const Json& q, const char* key) {
    const auto it = q.find(key);
    if (it == q.end() || it->is_null()) return {};
    if (!it->is_string()) throw ExamError(std::string("'") + key + "' is not a string");
    return it->get<std::string>();
}

int small_whole(const Json& q, const char* key, int fallback) {
    const auto it = q.find(key);
    if (it == q.end()) return fallback;
    std::optional<int64_t> n;
    if (it->is_number()) {
        const double d = it->get<double>();
        if (std::isfinite(d)) n = int64_t(std::clamp(d, -1e9, 1e9));
    }
    if (!n) return fallback;
    return int(std::clamp<int64_t>(*n, -1000000000, 1000000000));
}

std::vector<std::string> string_list(const Json& q, const char* key, bool null_elements_empty,
                                     size_t checked) {
    const auto it = q.find(key);
    if (it == q.end()) return {};
    if (!it->is_array()) {
        if (it->is_null() && null_elements_empty) return {};
        throw ExamError(std::string("'") + key + "' is not a list");
    }
    std::vector<std::string> out;
    for (const auto& e : *it) {
        if (out.size() >= checked) break;
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else if (e.is_null() && null_elements_empty)
            out.emplace_back();
        else
            throw ExamError(std::string("an element of '") + key + "' is not a string");
    }
    return out;
}

bool truthy_value(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

double number_or_text(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string t = trim(v.get<std::string>());
        if (t.empty()) return 0;
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (end == t.c_str() + t.size() && std::isfinite(d)) return d;
    }
    return 0;
}

bool lower_is(const std::string& text, const char* a, const char* b) {
    const QString l = QString::fromUtf8(text.data(), int(text.size())).toLower();
    return l.isEmpty() || l == QString::fromUtf8(a) || l == QString::fromUtf8(b);
}

std::vector<std::string> true_false_options(std::vector<std::string> given) {
    if (given.size() != 2) return {"True", "False"};
    if (lower_is(given[0], "đúng", "true") && lower_is(given[1], "sai", "false"))
        return {"True", "False"};
    return given;
}

Question read_question(const Json& q, QuestionType type) {
    Question r;
    r.type = type;
    r.raw = q;
    r.question_html = text_field(q, "question_html");
    r.question = text_field(q, "question");
    if (const auto p = q.find("points"); p != q.end() && !p->is_null()) {
        if (!p->is_number()) throw ExamError("'points' is not a number");
        r.points = p->get<double>();
    }
    r.image = media_field(q, "image");
    r.audio = media_field(q, "audio");
    const size_t all = std::numeric_limits<size_t>::max();
    switch (type) {
        case QuestionType::mcq_single:
        case QuestionType::mcq_multi:
            r.options = string_list(q, "options", false, all);
            break;
        case QuestionType::true_false:
            r.options = true_false_options(string_list(q, "options", false, all));
            break;
        case QuestionType::essay: {
            const auto ph = q.find("placeholder");
            r.placeholder = ph != q.end() && ph->is_string() ? trim(ph->get<std::string>())
                                                             : std::string("Nhập bài làm tại đây…");
            r.hint_lines = small_whole(q, "hint_lines", 0);
            r.max_words = small_whole(q, "max_words", 0);
            break;
        }
        case QuestionType::matching: {
            auto size_of = [&](const char* k) {
                const auto it = q.find(k);
                return it != q.end() && it->is_array() ? it->size() : size_t(0);
            };
            const size_t pairs = std::min(size_of("left_items"), size_of("right_items"));
            r.left_items = string_list(q, "left_items", true, pairs);
            r.right_items = string_list(q, "right_items", true, pairs);
            const auto sr = q.find("shuffle_right");
            r.shuffle_right = sr == q.end() ? true : truthy_value(*sr);
            break;
        }
        case QuestionType::audio_record: {
            const int s = small_whole(q, "max_seconds", 60);
            r.max_seconds = s <= 0 ? 60 : s;
            break;
        }
        case QuestionType::fill_blank:
            break;
    }
    if (const auto a = q.find("answer_index"); a != q.end()) r.answer_index = read_answer_index(*a);
    if (const auto c = q.find("correct_indices"); c != q.end())
        r.correct_indices = read_answer_indices(*c);
    return r;
}

const Json& items_of(const Json& doc) {
    static const Json kEmpty = Json::array();
    const auto it = doc.find("items");
    if (it == doc.end() || it->is_null()) return kEmpty;
    if (!it->is_array()) throw ExamError("'items' is not a list");
    for (const auto& e : *it)
        if (!e.is_object()) throw ExamError("an element of 'items' is not an object");
    return *it;
}

bool ieq_at(const std::string& s, size_t i, const char* word) {
    for (size_t k = 0; word[k]; ++k)
        if (i + k >= s.size() || std::tolower(static_cast<unsigned char>(s[i + k])) != word[k])
            return false;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<QuestionType> question_type_from(const std::string& name) {
    for (const auto& i : kTypes)
        if (name == i.name) return i.type;
    return std::nullopt;
}
const char* type_name(QuestionType t) {
    return info(t).name;
}
const char* type_tag(QuestionType t) {
    return info(t).tag;
}
bool is_manually_graded(QuestionType t) {
    return t == QuestionType::essay || t == QuestionType::audio_record;
}

std::vector<Blank> parse_blanks(const std::string& s) {
    std::vector<Blank> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '*') {
            ++i;
            continue;
        }
        // The run takes at least one character (an asterisk too), then ends at the next one.
        size_t j = i + 1;
        if (j >= s.size() || s[j] == '\n') {
            i = j;
            continue;
        }
        size_t close = std::string::npos;
        for (size_t k = j + 1; k < s.size() && s[k] != '\n'; ++k) {
            if (s[k] == '*') {
                close = k;
                break;
            }
        }
        if (close == std::string::npos) {
            ++i;
            continue;
        }
        Blank b;
        b.begin = i;
        b.end = close + 1;
        for (const auto& alt : split(s.substr(i + 1, close - i - 1), '|')) {
            std::string a = trim(alt);
            if (!a.empty()) b.answers.push_back(std::move(a));
        }
        out.push_back(std::move(b));
        i = close + 1;
    }
    return out;
}

std::optional<int64_t> read_answer_index(const Json& v) {
    return index_form(v, 0);
}
std::optional<std::vector<int64_t>> read_answer_indices(const Json& v) {
    return indices_form(v, 0);
}

std::string points_text(double points) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", points);
    return buf;
}

const std::string& Question::blank_source() const {
    return trim(question_html).empty() ? question : question_html;
}
bool Question::has_html_prompt() const {
    return !trim(question_html).empty();
}
std::vector<Blank> Question::blanks() const {
    return parse_blanks(blank_source());
}

Json parse_exam_json(const std::string& body) {
    std::string text = body;
    if (starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    if (!utf8_valid(text)) throw ExamError("the body is not UTF-8");
    // Refused before anything is built: copying a deeper tree overflows the stack.
    if (json_too_deep(text)) throw ExamError(json_too_deep_error());
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw ExamError("invalid JSON");
    if (!doc.is_object()) throw ExamError("Nội dung đề không phải JSON object.");
    return doc;
}

int64_t read_time_limit(const Json& doc) {
    const auto it = doc.find("time_limit_sec");
    if (it == doc.end() || it->is_null()) return 0;
    if (it->is_number()) {
        const double d = it->get<double>();
        if (it->is_number_integer() && !it->is_number_unsigned())
            return std::clamp<int64_t>(it->get<int64_t>(), -kMaxSeconds, kMaxSeconds);
        return int64_t(std::clamp(std::trunc(d), double(-kMaxSeconds), double(kMaxSeconds)));
    }
    if (it->is_string()) {
        if (auto n = whole_text(it->get<std::string>()))
            return std::clamp<int64_t>(*n, -kMaxSeconds, kMaxSeconds);
        throw ExamError("unreadable time_limit_sec: " + it->get<std::string>());
    }
    throw ExamError("unreadable time_limit_sec: " + it->dump());
}

ExamDocument read_exam(const Json& doc) {
    if (!doc.is_object()) throw ExamError("Nội dung đề không phải JSON object.");
    ExamDocument r;
    r.title = text_field(doc, "title");
    if (trim(r.title).empty()) r.title = "Bài làm";
    r.time_limit_sec = read_time_limit(doc);
    if (const auto p = doc.find("pass"); p != doc.end() && p->is_object()) {
        const std::string kind = text_field(*p, "type");
        if (kind == "points" || kind == "percent") {
            r.pass.kind = kind == "points" ? PassRule::Kind::points : PassRule::Kind::percent;
            const auto v = p->find("value");
            r.pass.value = v == p->end() ? 0 : number_or_text(*v);
        }
    }
    if (const auto s = doc.find("shuffle_questions"); s != doc.end())
        r.shuffle_questions = truthy_value(*s);
    r.manual_grading = has_manual_grading_items(doc);
    const std::string type = type_text(doc);
    if (type == "exam") {
        for (const auto& q : items_of(doc))
            if (auto t = question_type_from(type_text(q)))
                r.questions.push_back(read_question(q, *t));
    } else if (auto t = question_type_from(type)) {
        r.single_question = true;
        r.questions.push_back(read_question(doc, *t));
    }
    return r;
}

bool has_manual_grading_items(const Json& doc) noexcept {
    try {
        if (!doc.is_object()) return true;
        if (auto t = question_type_from(type_text(doc)); t && is_manually_graded(*t)) return true;
        const auto it = doc.find("items");
        if (it == doc.end() || it->is_null()) return false;
        if (!it->is_array()) return true;
        for (const auto& q : *it) {
            if (!q.is_object()) return true;
            if (auto t = question_type_from(trim(type_text(q))); t && is_manually_graded(*t))
                return true;
        }
        return false;
    } catch (...) {
        return true;
    }
}

std::vector<Json*> media_objects(Json& doc) {
    std::vector<Json*> out;
    if (!doc.is_object()) return out;
    const std::string type = type_text(doc);
    if (type == "exam") {
        items_of(doc);  // throws for a broken list before anything is collected
        if (auto it = doc.find("items"); it != doc.end() && it->is_array())
            for (auto& q : *it) out.push_back(&q);
    } else if (question_type_from(type)) {
        out.push_back(&doc);
    }
    return out;
}

bool is_inline_reference(const std::string& ref) {
    return ieq_at(ref, 0, "data:") || ieq_at(ref, 0, "cid:");
}

bool has_url_scheme(const std::string& ref) {
    if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
    size_t i = 1;
    while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) || ref[i] == '+' ||
                              ref[i] == '.' || ref[i] == '-'))
        ++i;
    return ref.compare(i, 3, "://") == 0;
}

std::vector<ImgSource> img_sources(const std::string& h) {
    std::vector<ImgSource> out;
    size_t i = 0;
    while ((i = h.find('<', i)) != std::string::npos) {
        if (!ieq_at(h, i + 1, "img") || i + 4 >= h.size() || !is_space(h[i + 4])) {
            ++i;
            continue;
        }
        size_t p = i + 4;
        bool found = false;
        while (p < h.size() && !found) {
            while (p < h.size() && is_space(h[p])) ++p;
            if (p >= h.size() || h[p] == '>') break;
            const size_t name_begin = p;
            while (p < h.size() && !is_space(h[p]) && h[p] != '=' && h[p] != '>') ++p;
            const bool is_src = p - name_begin == 3 && ieq_at(h, name_begin, "src");
            if (p == name_begin) ++p;  // a stray "=" without a name
            size_t q = p;
            while (q < h.size() && is_space(h[q])) ++q;
            if (q >= h.size() || h[q] != '=') continue;
            ++q;
            while (q < h.size() && is_space(h[q])) ++q;
            if (q < h.size() && (h[q] == '"' || h[q] == '\'')) {
                const size_t close = h.find(h[q], q + 1);
                if (close == std::string::npos) {
                    p = h.size();
                    break;
                }
                if (is_src) {
                    out.push_back({q + 1, close, h.substr(q + 1, close - q - 1)});
                    found = true;
                }
                p = close + 1;
            } else {
                while (q < h.size() && !is_space(h[q]) && h[q] != '>') ++q;
                p = q;
            }
        }
        i = std::max(p, i + 1);
    }
    return out;
}

std::vector<std::string> media_references(const Json& q) {
    std::vector<std::string> out;
    if (!q.is_object()) return out;
    for (const char* k : {"image", "audio"}) {
        const auto it = q.find(k);
        if (it != q.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    auto scan = [&](const Json& v) {
        if (!v.is_string()) return;
        for (auto& s : img_sources(v.get_ref<const std::string&>())) out.push_back(s.value);
    };
    if (const auto it = q.find("question_html"); it != q.end()) scan(*it);
    if (type_text(q) == "matching") {
        for (const char* k : {"left_items", "right_items"}) {
            const auto it = q.find(k);
            if (it != q.end() && it->is_array())
                for (const auto& e : *it) scan(e);
        }
    }
    return out;
}

void rewrite_media_references(Json& q, const std::function<std::string(const std::string&)>& map) {
    if (!q.is_object()) return;
    for (const char* k : {"image", "audio"}) {
        auto it = q.find(k);
        if (it != q.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            const std::string to = map(it->get<std::string>());
            if (!to.empty()) *it = to;
        }
    }
    auto rewrite = [&](Json& v) {
        if (!v.is_string()) return;
        std::string html = v.get<std::string>();
        auto srcs = img_sources(html);
        // Back to front, so the earlier ranges stay valid.
        for (auto s = srcs.rbegin(); s != srcs.rend(); ++s) {
            const std::string to = map(s->value);
            if (!to.empty()) html.replace(s->begin, s->end - s->begin, to);
        }
        v = html;
    };
    if (auto it = q.find("question_html"); it != q.end()) rewrite(*it);
    if (type_text(q) == "matching") {
        for (const char* k : {"left_items", "right_items"}) {
            auto it = q.find(k);
            if (it != q.end() && it->is_array())
                for (auto& e : *it) rewrite(e);
        }
    }
}

}  // namespace noru::exam
