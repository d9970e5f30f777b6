#include "support/widget_util.h"

#include <chrono>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace noru::test {

bool pump_until(const std::function<bool()>& cond, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The running loop of the program would delete closed windows here; processEvents
        // called from a test does not.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return cond();
}

void pump(int ms) {
    pump_until([] { return false; }, ms);
}

QMessageBox* box_with_title(const QString& title) {
    auto boxes = visible_top_level<QMessageBox>(title);
    return boxes.isEmpty() ? nullptr : boxes.first();
}

// Answers the modal dialogs that open while `action` runs, one handler per dialog in order.
// Each handler gets the active modal widget and must close it. Returns how many were seen.
int drive_modals(const std::function<void()>& action,
                 std::vector<std::function<void(QWidget*)>> handlers) {
    size_t next = 0;
    // A QPointer, not a raw pointer: the next box may be allocated where the last one was.
    QPointer<QWidget> last;
    QTimer timer;
    timer.setInterval(20);
    QElapsedTimer since_handled;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        // A dialog nobody answers would block the test for ever: fail and close it instead.
        const bool stuck = w == last && since_handled.isValid() && since_handled.elapsed() > 5000;
        if (stuck || (w != last && next >= handlers.size())) {
            ADD_FAILURE() << (stuck ? "dialog stayed open: " : "unexpected dialog: ")
                          << w->windowTitle().toStdString() << ": " << box_text(w).toStdString();
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            return;
        }
        if (w == last) return;
        last = w;
        since_handled.start();
        handlers[next++](w);
    });
    timer.start();
    action();
    // A last modal may still be pending when the action returned without blocking.
    noru::test::wait_until(
        [&] {
            QApplication::processEvents();
            return next >= handlers.size() || !QApplication::activeModalWidget();
        },
        std::chrono::milliseconds(2000));
    timer.stop();
    return static_cast<int>(next);
}

// Types the full path into the dialog's name field, as a student would, and accepts.
// (selectFile() leaves the field alone while it has the focus.)
void choose_file(QFileDialog* fd, const QString& path) {
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog*>(fd)->accept();
    EXPECT_FALSE(fd->isVisible()) << "file dialog did not accept " << path.toStdString();
}

QString box_text(QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    return box ? box->text() : QString();
}

void close_box(QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->accept();
}

void use_qt_file_dialog() {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

}  // namespace noru::test
