#include "media/viewers.h"

#include <exception>
#include <string>

#include "core/gui_thread.h"
#include "core/log.h"
#include "media/area_viewers.h"
#include "media/view_stream.h"

namespace noru {

namespace {

template <typename Fn>
void reporting(const char* prefix, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        out(std::string(prefix) + " " + e.what());
    }
}

}  // namespace

void Viewers::showStream() {
    assert_gui_thread("Viewers::showStream");
    // Taken here, not on the queue: a start still waiting for its window gives way now.
    const view_stream::Turn turn = view_stream::take_turn();
    queue_.post([turn] {
        reporting("[ui] show stream err:", [turn] {
            // The area viewer's title holds "View_stream" and would pass for this one.
            view_stream_area::hide();
            view_stream::start_background("max", turn);
            try {
                view_stream::show();
            } catch (const std::exception&) {
            }
        });
    });
}

void Viewers::hideStream() {
    assert_gui_thread("Viewers::hideStream");
    view_stream::take_turn();
    queue_.post([] { reporting("[ui] hide stream err:", [] { view_stream::hide(); }); });
}

}  // namespace noru
