#include "messages/boxes.h"

#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "core/gui_thread.h"

namespace noru {

void open_box(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent) {
    assert_gui_thread("open_box");
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        box->open();  // window-modal to its parent
    } else {
        box->show();
        box->raise();
        box->activateWindow();
    }
}

Boxes::Boxes(QObject* parent) : QObject(parent) {}

Boxes::~Boxes() {
    for (auto& [key, dlg] : progress_)
        if (dlg) delete dlg.data();
}

QProgressDialog* Boxes::progress_dialog(const QString& key) const {
    auto it = progress_.find(key);
    return it == progress_.end() ? nullptr : it->second.data();
}

void Boxes::info(const QString& title, const QString& message) {
    assert_gui_thread("Boxes::info");
    QTimer::singleShot(
        0, this, [title, message] { open_box(QMessageBox::Information, title, message, nullptr); });
}

void Boxes::showProgress(const QString& key, const QString& title, const QString& message) {
    assert_gui_thread("Boxes::showProgress");
    QTimer::singleShot(0, this, [this, key, title, message] {
        QPointer<QProgressDialog>& slot = progress_[key];
        if (!slot) {
            auto* dlg = new QProgressDialog(message, QString(), 0, 0, nullptr);
            dlg->setWindowTitle(title);
            dlg->setCancelButton(nullptr);
            dlg->setModal(false);
            dlg->setAutoClose(false);
            dlg->setAutoReset(false);
            dlg->setMinimumDuration(0);
            dlg->resize(380, 100);
            slot = dlg;
            dlg->show();
            return;
        }
        slot->setWindowTitle(title);
        slot->setLabelText(message);
        if (slot->isHidden()) slot->show();
    });
}

void Boxes::closeProgress(const QString& key) {
    assert_gui_thread("Boxes::closeProgress");
    QTimer::singleShot(0, this, [this, key] {
        auto it = progress_.find(key);
        if (it == progress_.end()) return;
        QPointer<QProgressDialog> dlg = it->second;
        progress_.erase(it);
        if (dlg) {
            dlg->close();
            dlg->deleteLater();
        }
    });
}

}  // namespace noru
