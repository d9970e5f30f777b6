#pragma once
// Helpers of the widget tests: running the event loop until something holds, and finding
// the top-level windows that are shown.

#include <functional>
#include <vector>

#include <QApplication>
#include <QList>
#include <QString>
#include <QWidget>

class QFileDialog;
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

// Answers the modal dialogs that open while `action` runs, one handler per dialog in order.
// Each handler gets the active modal widget and must close it. Returns how many were seen;
// a dialog with no handler left, or one its handler left open, fails the test and is closed.
int drive_modals(const std::function<void()>& action,
                 std::vector<std::function<void(QWidget*)>> handlers);
// Types the full path into Qt's file dialog's name field, as a student would, and accepts.
void choose_file(QFileDialog* fd, const QString& path);
// The text of a message box (empty for anything else), and accepting it.
QString box_text(QWidget* w);
void close_box(QWidget* w);
// Windows' own file dialog has no widgets to type into: tests answer Qt's dialog instead
// (the flow around the dialog is the same).
void use_qt_file_dialog();

}  // namespace noru::test
