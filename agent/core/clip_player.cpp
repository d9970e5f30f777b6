#include "core/clip_player.h"

#include <mutex>

#include "platform/shared_library.h"
#include "platform/system_info.h"

namespace noru {

std::unique_ptr<ClipPlayer> make_clip_player(QObject* owner, std::string* err) {
#ifdef _WIN32
    (void)err;
    // Media Foundation plays MP3, AAC/M4A and WAV out of the box; stock DirectShow has no AAC.
    // Qt takes the first media service it finds (DirectShow) unless told, and reads this once,
    // at the first media object of the process: this one. DirectShow stays the fallback (when
    // Media Foundation cannot be loaded) and what the variable names when set to "directshow".
    platform::env_set("QT_MULTIMEDIA_PREFERRED_PLUGINS", "windowsmediafoundation",
                      /*overwrite=*/false);
    return std::unique_ptr<ClipPlayer>(noru_clip_player_new(owner));
#else
    // Loaded once and kept: Qt's media plugins it loads stay for the process anyway.
    static std::mutex m;
    static platform::SharedLibrary* lib = nullptr;
    static std::string why;
    std::lock_guard<std::mutex> lk(m);
    if (!lib) {
        // In a folder of its own: a library directly in /usr/lib/norudesk would make the Debian
        // package run ldconfig for a module nothing else links.
        const std::string path =
            platform::path_join(platform::executable_dir(), "modules/libnoru_clip_player.so");
        lib = platform::SharedLibrary::open(path, &why).release();
        if (!lib) {
            if (err) *err = why;
            return nullptr;
        }
    }
    using New = ClipPlayer* (*)(QObject*);
    const auto make = lib->function<New>("noru_clip_player_new");
    if (!make) {
        if (err) *err = "modules/libnoru_clip_player.so: no noru_clip_player_new";
        return nullptr;
    }
    return std::unique_ptr<ClipPlayer>(make(owner));
#endif
}

}  // namespace noru
