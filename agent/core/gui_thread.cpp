#include "core/gui_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QThread>

#include "core/log.h"

namespace noru {

void assert_gui_thread(const char* where) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) return;
    const std::string line = std::string("GUI call off the GUI thread: ") + where;
    out(line);
    // Also where a crash report looks for the reason.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
}

}  // namespace noru
