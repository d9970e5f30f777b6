#include "system/uninstall.h"

#include <QTimer>

#include "core/command_args.h"
#include "core/gui_thread.h"

namespace noru {

void UninstallRequest::request() {
    assert_gui_thread("UninstallRequest::request");
    QTimer::singleShot(100, this, [this] {
        if (handler_)
            handler_();
        else
            not_in_build("gỡ cài đặt", "UNINSTALL_CLIENT");
    });
}

}  // namespace noru
