#include "exam/exam_collect.h"

#include <algorithm>
#include <numeric>
#include <random>

#include <QScrollArea>
#include <QScrollBar>

#include "exam/exam_record.h"
#include "exam/matching_board.h"
#include "exam/rich_text.h"

namespace noru::exam {

namespace {

Json answer_for(const Question& q, const Answer& a) {
    switch (q.type) {
        case QuestionType::mcq_single:
        case QuestionType::true_false:
            return single_answer(a.index);
        case QuestionType::mcq_multi:
            return multi_answer(a.indices);
        case QuestionType::essay:
            return a.text.toStdString();
        case QuestionType::fill_blank: {
            std::vector<std::string> typed;
            for (const auto& b : a.blanks) typed.push_back(b.toStdString());
            return blanks_answer(typed);
        }
        case QuestionType::matching:
            return matching_answer(a.pairs);
        case QuestionType::audio_record:
            break;
    }
    return audio_record_answer(a.record_path.toStdString(), a.record_ms);
}

}  // namespace

Json collect_record(const ExamStudentDialog& d) {
    RecordInput in;
    in.title = d.exam_title().toStdString();
    in.pass = pass_rule(d.pass_rule());
    const auto& qs = d.questions();
    const auto& as = d.answers();
    for (size_t i = 0; i < qs.size() && i < as.size(); ++i)
        in.questions.push_back({qs[i].raw, answer_for(qs[i], as[i])});
    in.class_name = d.class_name().toStdString();
    in.local_base = d.local_base().toStdString();
    in.html = dialog_html_ops();
    return build_result_record(in);
}

HtmlOps dialog_html_ops() {
    HtmlOps ops;
    ops.sanitize = [](const std::string& html) {
        return sanitize_qrichtext_html(QString::fromStdString(html)).toStdString();
    };
    ops.embed = [](const std::string& html, const std::string& base) {
        return embed_images_to_data_uri(QString::fromStdString(html), QString::fromStdString(base))
            .toStdString();
    };
    return ops;
}

QWidget* make_matching_board(const Question& q,
                             std::function<void(const std::vector<int>&)> changed,
                             const QString& local_base, QWidget* parent) {
    QStringList left, right;
    for (const auto& s : q.left_items) left << QString::fromStdString(s);
    for (const auto& s : q.right_items) right << QString::fromStdString(s);
    QVector<int> order(right.size());
    std::iota(order.begin(), order.end(), 0);
    if (q.shuffle_right) {
        static thread_local std::mt19937 rng{std::random_device{}()};
        std::shuffle(order.begin(), order.end(), rng);
    }
    auto* area = new QScrollArea(parent);
    auto* board = new MatchingBoard(
        left, right, order, local_base, Json(),
        [changed = std::move(changed)](const QVector<int>& a) {
            changed(std::vector<int>(a.begin(), a.end()));
        },
        area);
    // The board's geometry needs its full width (two columns and the gap): narrower, its
    // right boxes were cut off. It keeps that width and scrolls sideways in a narrow box.
    board->setMinimumWidth(board->sizeHint().width());
    area->setObjectName("matchingScroll");
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setStyleSheet(
        "QScrollArea#matchingScroll, QScrollArea#matchingScroll > QWidget "
        "{ background: transparent; }");
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(board);
    area->setFixedHeight(board->minimumHeight() + area->horizontalScrollBar()->sizeHint().height());
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return area;
}

}  // namespace noru::exam
