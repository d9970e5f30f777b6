#pragma once
// Helpers of the widget tests: running the event loop until something holds, and finding
// the top-level windows that are shown.

#include <functional>

#include <QApplication>
#include <QList>
#include <QString>
#include <QWidget>

class QMessageBox;

namespace noru::test {

// Runs the event loop (deleting what was left for deletion, as the program's own loop does)
// until `cond` holds or `timeout_ms` passed; the last value of `cond`.
bool pump_until(const std::function<bool()>& cond, int timeout_ms = 3000);
// Runs the event loop for `ms`.
void pump(int ms = 50);

// The visible top-level widgets of type T, with that window title when one is given.
template <typename T>
QList<T*> visible_top_level(const QString& title = QString()) {
    QList<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* t = qobject_cast<T*>(w);
        if (t && t->isVisible() && (title.isNull() || t->windowTitle() == title)) found << t;
    }
    return found;
}

// The first visible message box with this title, or nullptr.
QMessageBox* box_with_title(const QString& title);

}  // namespace noru::test
