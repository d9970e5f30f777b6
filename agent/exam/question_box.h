#pragma once
// One question of the exam dialog as a group box: title, prompt, picture, inline player and
// the answer widgets, which write the question's answer and tell the dialog after each change.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/clip_player.h"
#include "exam/exam_document.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace noru::exam {

// The answer of one question; which fields count depends on the type.
struct Answer {
    int index = -1;               // mcq_single, true_false
    std::vector<int> indices;     // mcq_multi, ascending
    QString text;                 // essay
    std::vector<QString> blanks;  // fill_blank, one per blank
    std::vector<int> pairs;       // matching: right index per left element, -1 when none
    QString record_path;          // audio_record
    int64_t record_ms = 0;
};
Answer initial_answer(const Question& q);
bool is_answered(const Question& q, const Answer& a);

// The answer widgets that other parts of the exam provide. Unset: a placeholder slot.
struct AnswerWidgetFactories {
    std::function<QWidget*(const Question&, std::function<void(const std::vector<int>&)> changed,
                           QWidget* parent)>
        matching;
    std::function<QWidget*(const Question&,
                           std::function<void(const QString& path, int64_t ms)> changed,
                           QWidget* parent)>
        audio_record;
};

class InlinePlayer;

// What a question box needs from its dialog.
class QuestionHost {
  public:
    virtual ~QuestionHost() = default;
    virtual QString local_base() const = 0;
    virtual void answer_changed() = 0;
    virtual void add_player(InlinePlayer* p) = 0;
    // Fetches `url` off the GUI thread and shows it in `label` (260 px high at most).
    virtual void load_picture(QLabel* label, const QString& url) = 0;
    virtual void schedule_width_pass() = 0;
    virtual const AnswerWidgetFactories& factories() const = 0;
};

// Throws ExamError when the question cannot be shown; `answer` must outlive the box.
QGroupBox* build_question_box(int number, const Question& q, Answer& answer, QuestionHost& host,
                              QWidget* parent);

// Words are runs of non-space characters.
int count_words(const QString& text);
// "mm:ss", with "hh:" in front from one hour on; negative times count as 0.
QString clock_text(int64_t seconds);

// The row that plays a question's clip: "🔊", play/pause, position slider, time.
class InlinePlayer : public QWidget {
    Q_OBJECT
  public:
    InlinePlayer(const QString& url, QWidget* parent);
    void stop();
    bool playing() const;
    QPushButton* button() const { return button_; }
    QSlider* slider() const { return slider_; }
    QLabel* time_label() const { return time_; }

  private:
    void show_position(int64_t pos);
    std::unique_ptr<ClipPlayer> player_;  // none: no media back end could be loaded
    QPushButton* button_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    int64_t duration_ = 0;
};

// True for clip URLs the inline player takes.
bool is_playable_clip(const QString& url);

}  // namespace noru::exam
