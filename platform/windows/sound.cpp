#include "platform/sound.h"

namespace noru::platform {

// The Windows audio APIs load no plugins of their own on a program's behalf.
void keep_sound_plugins_loaded() {}

}  // namespace noru::platform
