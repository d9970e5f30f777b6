#pragma once
// What the system's sound stack needs from a program that opens audio streams.

namespace noru::platform {

// Linux: loads every ALSA plugin module once for the life of the process. ALSA loads a plugin
// for each device it opens (an audio library that lists devices opens them all) and unloads it
// on close; the memory a plugin keeps in its own globals then reads as leaked to a leak
// checker, and the next stream loads it again. Windows: nothing to do. Safe to call often.
void keep_sound_plugins_loaded();

}  // namespace noru::platform
