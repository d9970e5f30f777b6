#include "exam_scores.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <optional>

namespace noru::sim {
namespace {

// A whole number, text of one, or an object holding one under the usual keys.
std::optional<qint64> index_of(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::floor(d) != d) return std::nullopt;
        return static_cast<qint64>(d);
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (const char* k : {"answer_index", "index", "value", "selected", "choice"})
            if (o.contains(k)) return index_of(o.value(k));
    }
    return std::nullopt;
}

std::optional<QSet<qint64>> indices_of(const QJsonValue& v) {
    if (v.isArray()) {
        QSet<qint64> s;
        for (const QJsonValue& e : v.toArray())
            if (auto i = index_of(e.isObject() ? QJsonValue() : e)) s.insert(*i);
        return s;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (const char* k : {"indices", "correct_indices", "selected", "choices", "values"})
            if (o.contains(k)) return indices_of(o.value(k));
    }
    if (auto i = index_of(v)) return QSet<qint64>{*i};
    return std::nullopt;
}

// The blanks of a prompt: the shortest runs between two asterisks on one line.
QVector<QStringList> blanks_of(const QString& src) {
    QVector<QStringList> out;
    static const QRegularExpression re("\\*([^*\\n]+?)\\*");
    auto it = re.globalMatch(src);
    while (it.hasNext()) {
        QStringList accepted;
        for (const QString& a : it.next().captured(1).split('|')) {
            const QString t = a.trimmed();
            if (!t.isEmpty()) accepted << t;
        }
        out << accepted;
    }
    return out;
}

QString show(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isUndefined() || v.isNull()) return "—";
    QJsonArray wrap{v};
    const QString t = QString::fromUtf8(QJsonDocument(wrap).toJson(QJsonDocument::Compact));
    return t.mid(1, t.size() - 2);
}

QString option(const QJsonArray& options, std::optional<qint64> i) {
    if (!i) return "—";
    if (*i >= 0 && *i < options.size()) return QString::number(*i) + " " + show(options[int(*i)]);
    return QString::number(*i);
}

}  // namespace

QString points_form(double v) {
    QString s = QString::number(std::round(v * 100) / 100, 'f', 2);
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
    return s;
}

bool score_exam_record(const QByteArray& json, ExamScore* out, QString* err) {
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject()) {
        if (err) *err = pe.error != QJsonParseError::NoError ? pe.errorString() : "not an object";
        return false;
    }
    const QJsonObject rec = doc.object();
    if (rec.value("type").toString() != "exam_result") {
        if (err) *err = "not an exam_result record";
        return false;
    }
    ExamScore s;
    const QJsonObject meta = rec.value("meta").toObject();
    const QJsonObject exam = rec.value("exam").toObject();
    const QJsonObject exam_meta = rec.value("exam_meta").toObject();
    s.class_name = meta.value("class_name").toString();
    s.submitted_at = rec.value("submitted_at").toString();
    s.auto_submitted = meta.value("auto_submitted").toBool();
    s.title = exam.contains("title") ? exam.value("title").toString()
                                     : exam_meta.value("title").toString();
    const QJsonArray items = exam.value("items").toArray();
    const QJsonArray answers = rec.value("answers").toArray();
    bool failed = false;
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject q = items[i].toObject();
        const QJsonValue chosen = i < answers.size() ? answers[i] : QJsonValue();
        QuestionScore qs;
        qs.type = q.value("type").toString().trimmed();
        const QString html = q.value("question_html").toString();
        qs.prompt = html.trimmed().isEmpty() ? q.value("question").toString() : html;
        const double pts = q.value("points").toDouble(1);
        qs.max = pts == 0 ? 1 : pts;
        qs.scored = true;
        const QJsonArray options = q.value("options").toArray();
        if (qs.type == "mcq_single" || qs.type == "true_false") {
            const auto key = index_of(q.value("answer_index"));
            const auto got = index_of(chosen);
            qs.score = key && got && *key == *got ? qs.max : 0;
            qs.answer = option(options, got);
            qs.key = option(options, key);
        } else if (qs.type == "mcq_multi") {
            const auto key = indices_of(q.value("correct_indices"));
            const auto got = indices_of(chosen);
            const bool same = key && got && *key == *got;
            qs.score = same && !key->isEmpty() ? qs.max : 0;
            // The total counts two empty sets as right; the question's line does not.
            if (same && key->isEmpty()) s.total += qs.max;
            qs.answer = show(chosen);
            qs.key = show(q.value("correct_indices"));
        } else if (qs.type == "fill_blank") {
            const QVector<QStringList> blanks = blanks_of(qs.prompt);
            const QJsonArray typed = chosen.toArray();
            double sc = 0;
            QStringList keys;
            for (int b = 0; b < blanks.size(); ++b) {
                const QString t = b < typed.size() ? typed[b].toString().trimmed().toLower() : "";
                bool ok = blanks[b].isEmpty() && t.isEmpty();
                for (const QString& a : blanks[b]) ok = ok || a.toLower() == t;
                if (ok) sc += qs.max / blanks.size();
                keys << blanks[b].join(" | ");
            }
            qs.score = blanks.isEmpty() ? 0 : std::min(sc, qs.max);
            qs.answer = show(chosen);
            qs.key = keys.join(" ; ");
        } else if (qs.type == "matching") {
            const QJsonArray left = q.value("left_items").toArray();
            const QJsonArray right = q.value("right_items").toArray();
            const int n = std::min(left.size(), right.size());
            const QJsonArray got = chosen.toArray();
            double sc = 0;
            QStringList mine, keys;
            for (int k = 0; k < n; ++k) {
                const auto c = k < got.size() ? index_of(got[k]) : std::nullopt;
                if (c && *c == k) sc += qs.max / n;
                mine << show(left[k]) + " → " +
                            (c && *c >= 0 && *c < right.size() ? show(right[int(*c)]) : "—");
                keys << show(left[k]) + " → " + show(right[k]);
            }
            qs.score = n == 0 ? 0 : std::min(sc, qs.max);
            qs.answer = mine.join("; ");
            qs.key = keys.join("; ");
        } else {
            qs.scored = false;
            s.by_hand = true;
            qs.answer =
                qs.type == "audio_record"
                    ? (chosen.toObject().contains("data_b64")
                           ? "recording, " +
                                 QString::number(chosen.toObject().value("duration_ms").toDouble() /
                                                 1000) +
                                 " s"
                           : "no recording (" + chosen.toObject().value("error").toString() + ")")
                    : show(chosen);
            qs.key = "graded by the teacher";
            if (qs.type != "essay" && qs.type != "audio_record") failed = true;
        }
        s.total += qs.scored ? qs.score : 0;
        s.max_total += qs.max;
        s.questions << qs;
    }
    // The verdict as the student's report gives it.
    const QJsonValue pass = exam.contains("pass") ? exam.value("pass") : exam_meta.value("pass");
    const QJsonObject rule = pass.toObject();
    const QString kind = rule.value("type").toString();
    const double value = rule.value("value").isString() ? rule.value("value").toString().toDouble()
                                                        : rule.value("value").toDouble(0);
    if (failed || s.total == 0 || (kind != "points" && kind != "percent")) {
        s.verdict = QString::fromUtf8("—");
    } else {
        const double need = kind == "points" ? value : value / 100 * s.max_total;
        s.verdict =
            s.total + 1e-9 >= need ? QString::fromUtf8("Đạt") : QString::fromUtf8("Không đạt");
    }
    *out = s;
    return true;
}

}  // namespace noru::sim
