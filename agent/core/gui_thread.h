#pragma once
// Windows may only be touched on the GUI thread: every GUI slot and window entry point
// calls this first, so a wrong (direct) connection from another thread fails at once.
namespace noru {
void assert_gui_thread(const char* where);
// True on the thread of the Qt application (false before it exists).
bool on_gui_thread();
}  // namespace noru
