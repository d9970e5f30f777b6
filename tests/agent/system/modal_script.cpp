#include "modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

namespace noru::test {

namespace {
constexpr int kTickMs = 20;
}

ModalScript::ModalScript() {
    connect(&timer_, &QTimer::timeout, this, &ModalScript::tick);
}

ModalScript& ModalScript::then(const std::string& what, std::function<bool()> step,
                               int timeout_ms) {
    steps_.push_back({what, std::move(step), timeout_ms});
    return *this;
}

ModalScript& ModalScript::act(const std::string& what, std::function<void()> action) {
    return then(what, [action] {
        action();
        return true;
    });
}

ModalScript& ModalScript::answer_box(const QString& title, const QString& text, int button,
                                     std::vector<QString>* seen) {
    return then("box " + title.toStdString(), [=] {
        QMessageBox* box = box_with_title(title);
        if (!box) return false;
        EXPECT_EQ(text, box->text()) << title.toStdString();
        if (seen) seen->push_back(box->windowTitle() + " / " + box->text());
        QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(button));
        EXPECT_NE(nullptr, b) << title.toStdString();
        if (b)
            click_later(b);
        else
            box->done(button);
        return true;
    });
}

void ModalScript::start() {
    timer_.start(kTickMs);
}

void ModalScript::tick() {
    if (done()) {
        timer_.stop();
        return;
    }
    Step& s = steps_[next_];
    if (s.fn()) {
        ++next_;
        waited_ms_ = 0;
        return;
    }
    waited_ms_ += kTickMs;
    if (waited_ms_ < s.timeout_ms) return;
    ADD_FAILURE() << "step not done in time: " << s.what;
    failed_ = true;
    next_ = steps_.size();
    timer_.stop();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
}

void click_later(QAbstractButton* button) {
    QPointer<QAbstractButton> b(button);
    QTimer::singleShot(0, [b] {
        if (b) b->click();
    });
}

}  // namespace noru::test
