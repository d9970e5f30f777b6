#include "core/gui_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QThread>

#include "core/log.h"

namespace noru {

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void assert_gui_thread(const char* where) {
    if (on_gui_thread()) return;
    const std::string line = std::string("GUI call off the GUI thread: ") + where;
    out(line);
    // Also where a crash report looks for the reason.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
}

}  // namespace noru
