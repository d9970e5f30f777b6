#include "media/viewers.h"

#include "core/command_args.h"
#include "core/gui_thread.h"

namespace noru {

void Viewers::showStream() {
    assert_gui_thread("Viewers::showStream");
    not_in_build("xem màn hình giáo viên", "showStream");
}

void Viewers::hideStream() {
    assert_gui_thread("Viewers::hideStream");
    not_in_build("xem màn hình giáo viên", "hideStream");
}

void Viewers::showArea() {
    assert_gui_thread("Viewers::showArea");
    not_in_build("xem vùng màn hình", "showArea");
}

void Viewers::hideArea() {
    assert_gui_thread("Viewers::hideArea");
    not_in_build("xem vùng màn hình", "hideArea");
}

}  // namespace noru
