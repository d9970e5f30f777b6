#include "platform/sound.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/shared_library.h"

namespace noru::platform {

void keep_sound_plugins_loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        // Debian's multiarch folder first, then the plain one of other builds of ALSA.
        for (const char* dir :
             {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/i386-linux-gnu/alsa-lib",
              "/usr/lib/aarch64-linux-gnu/alsa-lib", "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"}) {
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path& p = it->path();
                if (p.extension() != ".so") continue;
                // Never closed: RTLD_NODELETE keeps it even past ALSA's own dlclose.
                dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            }
        }
    });
}

namespace {

std::mutex g_sink_mu;
// Never destroyed: a sound thread that outlives its owner (one left to end by itself) may
// still deliver a message while the program's exit destroys its globals.
std::function<void(const std::string&)>& g_sink = *new std::function<void(const std::string&)>;

void deliver(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lk(g_sink_mu);
        sink = g_sink;
    }
    if (sink && !line.empty()) sink(line);
}

// ALSA's error handler type (alsa/error.h), declared here so that no ALSA headers are needed.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
    va_end(ap);
    std::string msg = std::string("ALSA ") + (file ? file : "?") + ":" + std::to_string(line) +
                      " " + (function ? function : "?") + ": " + text;
    if (err) msg += ": " + std::to_string(err);
    deliver(msg);
}

void jack_message(const char* text) {
    deliver(std::string("JACK: ") + (text ? text : ""));
}

}  // namespace

void route_sound_library_messages(const SharedLibrary& audio_library,
                                  std::function<void(const std::string&)> sink) {
    {
        std::lock_guard<std::mutex> lk(g_sink_mu);
        g_sink = std::move(sink);
    }
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto set = audio_library.function<int (*)(AlsaHandler)>("snd_lib_error_set_handler"))
        set(alsa_message);
    // An audio library built without JACK has none of these.
    using JackHandler = void (*)(const char*);
    if (auto set = audio_library.function<void (*)(JackHandler)>("jack_set_error_function"))
        set(jack_message);
    if (auto set = audio_library.function<void (*)(JackHandler)>("jack_set_info_function"))
        set(jack_message);
}

}  // namespace noru::platform
