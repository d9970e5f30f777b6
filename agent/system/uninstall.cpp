#include "system/uninstall.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <QMessageBox>
#include <QTimer>

#include "core/gui_thread.h"
#include "core/log.h"
#include "platform/os_names.h"
#include "platform/web_filter.h"
#include "system/admin_gate.h"
#include "system/uninstall_script.h"

namespace noru {

void uninstall_client_now() {
    if (platform::uninstall_removes_installation()) {
        // The web filter's proxy ends with the agent: no browser may be left pointing at it.
        platform::web_filter_clear_dangling("127.0.0.1", 18081);
        std::string err;
        if (!uninstall::start_uninstall(uninstall::product_layout(), &err))
            out("[uninstall] " + err);
    }
    // The watchdog may start the agent again before the script ends it; that is harmless.
    std::fflush(stdout);
    std::_Exit(0);
}

void guarded_uninstall_local(const Balloon& balloon, std::function<void()> uninstall) {
    assert_gui_thread("guarded_uninstall_local");
    if (!admin_gate_dialog_for_uninstall()) return;
    const auto answer =
        QMessageBox::warning(nullptr, QStringLiteral("Gỡ cài đặt"),
                             QStringLiteral("Bạn chắc chắn muốn gỡ cài đặt phần mềm trên máy này?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (balloon) balloon(QStringLiteral("Gỡ cài đặt"), QStringLiteral("Đang gỡ cài đặt…"), 2000);
    if (!uninstall) uninstall = uninstall_client_now;
    QTimer::singleShot(0, std::move(uninstall));
}

void UninstallRequest::request() {
    assert_gui_thread("UninstallRequest::request");
    QTimer::singleShot(100, this, [this] {
        if (handler_) handler_();
    });
}

}  // namespace noru
