#include "core/gui_thread.h"

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QThread>

#include "core/log.h"

namespace noru {

void assert_gui_thread(const char* where) {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no GUI thread at all: a window cannot be right here.
    if (app && QThread::currentThread() == app->thread()) return;
    out(std::string("GUI call off the GUI thread: ") + (where ? where : "?"));
    std::abort();
}

}  // namespace noru
