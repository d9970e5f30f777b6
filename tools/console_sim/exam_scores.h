#pragma once
// The console's reading of a received exam record: who, when, how it was submitted, and the
// score of every question against the keys the record echoes, computed as the student's own
// report computes it. Kept apart from the agent's scoring code on purpose (see wire.h).

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace noru::sim {

struct QuestionScore {
    QString type;
    QString prompt;       // question_html, else question
    QString answer;       // the answer as the student gave it, readable
    QString key;          // the key as the teacher wrote it, readable
    bool scored = false;  // essays and spoken answers are graded by hand
    double score = 0;
    double max = 1;
};

struct ExamScore {
    QString title;
    QString class_name;
    QString submitted_at;
    bool auto_submitted = false;  // at time-up rather than by the button
    bool by_hand = false;         // has questions the teacher grades
    QVector<QuestionScore> questions;
    double total = 0;
    double max_total = 0;
    QString verdict;  // "Đạt", "Không đạt" or "—"
};

// Fails (nullopt-like: false) when the text is not a result record.
bool score_exam_record(const QByteArray& json, ExamScore* out, QString* err = nullptr);

// Two decimals at most, no trailing zeros (2.5, 3, 0.33).
QString points_form(double v);

}  // namespace noru::sim
