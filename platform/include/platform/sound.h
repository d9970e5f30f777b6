#pragma once
// What the system's sound stack needs from a program that opens audio streams.

#include <functional>
#include <string>

namespace noru::platform {

class SharedLibrary;

// Linux: loads every ALSA plugin module once for the life of the process. ALSA loads a plugin
// for each device it opens (an audio library that lists devices opens them all) and unloads it
// on close; the memory a plugin keeps in its own globals then reads as leaked to a leak
// checker, and the next stream loads it again. Windows: nothing to do. Safe to call often.
void keep_sound_plugins_loaded();

// Linux: the messages that ALSA and JACK print on their own (a missing card, a JACK server
// that is not running, met while an audio library lists its devices) go to `sink`, one line
// each, instead of standard error. `audio_library` is the loaded library that links them; the
// last sink given wins. Windows: nothing to do.
void route_sound_library_messages(const SharedLibrary& audio_library,
                                  std::function<void(const std::string&)> sink);

}  // namespace noru::platform
