#include "messages/notices.h"

#include <exception>
#include <string>

#include "core/gui_thread.h"
#include "core/log.h"
#include "messages/notice_dialog.h"

namespace noru {

Notices::Notices(QWidget* parent_window, QObject* parent)
    : QObject(parent), parent_window_(parent_window) {}

void Notices::show(const QString& title, const QString& message, int timeout_ms) {
    assert_gui_thread("Notices::show");
    try {
        auto* dlg = new BigNoticeDialog(title, message, timeout_ms, parent_window_.data());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        open_.emplace_back(dlg);
        auto forget = [this, dlg] {
            for (auto it = open_.begin(); it != open_.end();) {
                if (it->isNull() || it->data() == dlg)
                    it = open_.erase(it);
                else
                    ++it;
            }
        };
        connect(dlg, &QDialog::finished, this, forget);
        connect(dlg, &QObject::destroyed, this, forget);
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
    } catch (const std::exception& e) {
        out(std::string("showNotice err: ") + e.what());
    }
}

}  // namespace noru
