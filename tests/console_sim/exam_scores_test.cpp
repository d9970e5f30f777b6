// The exam view's scoring of a received record, against the example exams' keys: the same
// figures as the student's report gives.
#include "exam_scores.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace {

using noru::sim::ExamScore;

QJsonObject example(const char* name) {
    QFile f(QString::fromStdString(noru::test::source_dir() + "/docs/examples/" + name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(f.readAll()).object();
}

QByteArray record(const QJsonObject& exam, const QJsonArray& answers, bool time_up) {
    QJsonObject e = exam;
    QJsonObject r{{"type", "exam_result"},
                  {"submitted_at", "2027-01-03 10:15:00"},
                  {"meta", QJsonObject{{"class_name", "10A1"}, {"auto_submitted", time_up}}},
                  {"exam_meta", QJsonObject{{"title", e.value("title")}}},
                  {"exam", e},
                  {"answers", answers}};
    return QJsonDocument(r).toJson();
}

TEST(ExamScores, AnswersAgainstTheKeysAsTheReportScoresThem) {
    const QJsonObject exam = example("de_auto.json");
    // Right, wrong, wrong, one blank of two, one pair of three.
    const QJsonArray answers{1, QJsonArray{0}, 1, QJsonArray{"  HANOI ", "five"},
                             QJsonArray{0, 2, 1}};
    ExamScore s;
    QString err;
    ASSERT_TRUE(noru::sim::score_exam_record(record(exam, answers, true), &s, &err))
        << err.toStdString();
    EXPECT_EQ(s.class_name, "10A1");
    EXPECT_TRUE(s.auto_submitted);
    EXPECT_FALSE(s.by_hand);
    ASSERT_EQ(s.questions.size(), 5);
    const double want[] = {1, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(s.questions[i].score, want[i]) << i;
    EXPECT_DOUBLE_EQ(s.total, 3);
    EXPECT_DOUBLE_EQ(s.max_total, 9);
    EXPECT_EQ(s.verdict, QString::fromUtf8("Không đạt"));  // 50 % of 9 is 4.5

    // All right: passed; the key shows beside the answer.
    const QJsonArray right{1, QJsonArray{2, 0}, 0, QJsonArray{"Hanoi", "4"}, QJsonArray{0, 1, 2}};
    ASSERT_TRUE(noru::sim::score_exam_record(record(exam, right, false), &s));
    EXPECT_DOUBLE_EQ(s.total, 9);
    EXPECT_EQ(s.verdict, QString::fromUtf8("Đạt"));
    EXPECT_EQ(s.questions[0].key, "1 table");
    EXPECT_EQ(s.questions[0].answer, "1 table");
}

TEST(ExamScores, EssaysAndSpokenAnswersAreForTheTeacher) {
    const QJsonObject exam = example("de.json");
    QJsonArray answers{1,
                       QJsonArray{0, 2},
                       0,
                       QJsonArray{"Hanoi", "4"},
                       QJsonArray{0, 1, 2},
                       QJsonArray{0, 1},
                       "My school is big.",
                       QJsonObject{{"type", "audio_record"}, {"error", "no_file"}}};
    ExamScore s;
    ASSERT_TRUE(noru::sim::score_exam_record(record(exam, answers, false), &s));
    EXPECT_TRUE(s.by_hand);
    EXPECT_FALSE(s.questions[6].scored);
    EXPECT_EQ(s.questions[6].answer, "My school is big.");
    EXPECT_EQ(s.questions[7].answer, "no recording (no_file)");
    EXPECT_DOUBLE_EQ(s.total, 10);  // the scored part: 9 + the picture pair
}

TEST(ExamScores, RefusesWhatIsNotARecord) {
    ExamScore s;
    QString err;
    EXPECT_FALSE(noru::sim::score_exam_record("[1, 2]", &s, &err));
    EXPECT_FALSE(noru::sim::score_exam_record("{\"type\": \"exam\"}", &s, &err));
    EXPECT_FALSE(noru::sim::score_exam_record("{not json", &s, &err));
    EXPECT_FALSE(err.isEmpty());
}

}  // namespace
