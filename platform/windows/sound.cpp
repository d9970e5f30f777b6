#include "platform/sound.h"

namespace noru::platform {

// The Windows audio APIs load no plugins of their own on a program's behalf.
void keep_sound_plugins_loaded() {}

// Nor do they print anything of their own.
void route_sound_library_messages(const SharedLibrary&, std::function<void(const std::string&)>) {}

}  // namespace noru::platform
