#include "support/widget_util.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QMessageBox>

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

}  // namespace noru::test
