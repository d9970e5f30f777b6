#pragma once
// Drives modal dialogs and message boxes from inside their own event loops: steps run one
// after another from a timer, each until it reports done. A step that is not done in time fails
// the test and closes every dialog, so that a fault never hangs the test.

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

class QAbstractButton;
class QMessageBox;

namespace noru::test {

class ModalScript : public QObject {
  public:
    ModalScript();
    // Adds a step; it is called every 20 ms until it returns true.
    ModalScript& then(const std::string& what, std::function<bool()> step, int timeout_ms = 8000);
    // An action done once.
    ModalScript& act(const std::string& what, std::function<void()> action);
    // Waits for the visible message box with this title, checks its text and presses the
    // button. What it saw goes into `seen` ("title / text") when given.
    ModalScript& answer_box(const QString& title, const QString& text, int button,
                            std::vector<QString>* seen = nullptr);
    void start();
    bool done() const { return next_ >= steps_.size(); }
    bool failed() const { return failed_; }

  private:
    struct Step {
        std::string what;
        std::function<bool()> fn;
        int timeout_ms;
    };
    void tick();

    std::vector<Step> steps_;
    size_t next_ = 0;
    int waited_ms_ = 0;
    bool failed_ = false;
    QTimer timer_;
};

// Presses the button from a later turn of the event loop: a press that opens a modal box must
// not run inside the script's own step.
void click_later(QAbstractButton* button);
// The visible top-level widget of type T, or nullptr.
template <typename T>
T* shown();

}  // namespace noru::test

#include "support/widget_util.h"

template <typename T>
T* noru::test::shown() {
    auto all = visible_top_level<T>();
    return all.isEmpty() ? nullptr : all.first();
}
