#pragma once
// ExamStudentDialog: the full-screen modal window in which the student answers an exam,
// with the question list, the countdown and the submission. Until the exam is submitted
// nothing closes it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "exam/exam_document.h"
#include "exam/question_box.h"

class QGroupBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QTimer;

namespace noru::exam {

// Record in, true when it left the agent.
using SubmitCallback = std::function<bool(const Json& record)>;

class ExamStudentDialog;

struct ExamDialogOptions {
    // Unset: every submission counts as successful.
    SubmitCallback submit;
    // Builds the result record; unset: the dialog's own collect_result().
    std::function<Json(const ExamStudentDialog&)> collect;
    // Opens the student's report with the submitted record (exams without manual grading).
    std::function<void(const Json& record)> open_report;
    AnswerWidgetFactories widgets;
    // The background picture; empty: bg_exam.png in the img folder of the resource folder.
    QString background;
};

class ExamStudentDialog : public QDialog, public QuestionHost {
    Q_OBJECT
  public:
    // `time_limit_sec` 0: the document's own. Throws ExamError when a question cannot be shown.
    ExamStudentDialog(const Json& doc, const QString& local_base, ExamDialogOptions options,
                      QWidget* parent = nullptr, int64_t time_limit_sec = 0,
                      const QString& class_name = QString());
    ~ExamStudentDialog() override;

    // No usable question: run() refuses it.
    bool empty() const { return questions_.empty(); }
    // Refuses an empty exam with its warning; otherwise shows it maximised and runs it
    // modally until it closes.
    int run();

    const std::vector<Question>& questions() const { return questions_; }
    const std::vector<Answer>& answers() const { return answers_; }
    const QString& exam_title() const { return title_; }
    const PassRule& pass_rule() const { return pass_; }
    const QString& class_name() const { return class_name_; }
    QString local_base() const override { return local_base_; }
    bool manual_grading() const { return manual_; }
    bool submitted() const { return submitted_; }
    bool closable() const { return closable_; }
    int current_question() const { return current_; }
    // The record of the current answers (meta without the submission keys).
    Json collect_result() const;

    QPushButton* submit_button() const { return submit_btn_; }
    QLabel* time_label() const { return time_label_; }
    QScrollArea* scroll_area() const { return scroll_; }
    const std::vector<QPushButton*>& sidebar_buttons() const { return qbtns_; }
    const std::vector<QGroupBox*>& question_boxes() const { return boxes_; }
    const std::vector<InlinePlayer*>& players() const { return players_; }
    // "⏱️ " and the remaining time, as the label shows it.
    static QString time_text(int64_t remaining_sec);

  public slots:
    void submitByButton();
    void submitAtTimeUp();
    void scrollToQuestion(int index);
    // Ignored until the exam is submitted (Escape and the like).
    void reject() override;

  signals:
    // A fetched picture, decoded and scaled off the GUI thread (null when it did not decode).
    void pictureFetched(quint64 id, QImage image, QString error);

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    // QuestionHost
    void answer_changed() override;
    void add_player(InlinePlayer* p) override;
    void load_picture(QLabel* label, const QString& url) override;
    void schedule_width_pass() override;
    const AnswerWidgetFactories& factories() const override { return options_.widgets; }

    void build_top_bar(QWidget* into);
    QWidget* build_sidebar();
    QWidget* build_bottom_bar();
    void refresh_states();
    void follow_scroll();
    void width_pass();
    void tick();
    bool call_submit(const Json& record);
    void disable_inputs();
    void finish_after_submit(const Json& record);
    void show_picture(quint64 id, const QImage& image, const QString& error);
    bool key_swallowed(const QKeyEvent* e) const;
    void stop_players();

    ExamDialogOptions options_;
    QString local_base_;
    QString class_name_;
    QString title_ = QStringLiteral("Bài làm");
    PassRule pass_;
    bool manual_ = false;
    std::vector<Question> questions_;
    std::vector<Answer> answers_;
    std::vector<QGroupBox*> boxes_;
    std::vector<QPushButton*> qbtns_;
    std::vector<InlinePlayer*> players_;
    int current_ = 0;
    bool submitted_ = false;
    bool closable_ = false;
    // A submission is under way: the fallback's message box runs a modal loop in which the
    // deadline's timer or the button may fire again. Exactly one record leaves per exam.
    bool submitting_ = false;
    // The time ran out during a button submission that then failed: the time-up submission
    // follows it.
    bool time_up_waiting_ = false;
    int64_t time_limit_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    QTimer* timer_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* time_label_ = nullptr;
    QPushButton* submit_btn_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* inner_ = nullptr;
    QPixmap background_;
    QPixmap scaled_background_;
    bool width_pass_pending_ = false;
    QPointer<QMessageBox> confirm_;  // the unanswered-questions question while it is open

    // Picture fetches: one short-lived thread each, joined when the dialog goes.
    std::map<quint64, QPointer<QLabel>> picture_labels_;
    quint64 next_picture_ = 1;
    std::vector<std::thread> fetchers_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace noru::exam
