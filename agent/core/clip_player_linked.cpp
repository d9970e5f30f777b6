#include "core/clip_player.h"

#include "platform/system_info.h"

// Windows: the clip player is part of the program (Qt Multimedia is linked in).

namespace noru {

std::unique_ptr<ClipPlayer> make_clip_player(QObject* owner, std::string*) {
    // Media Foundation plays MP3, AAC/M4A and WAV out of the box; stock DirectShow has no AAC.
    // Qt takes the first media service it finds (DirectShow) unless told, and reads this once,
    // at the first media object of the process: this one. DirectShow stays the fallback (when
    // Media Foundation cannot be loaded) and what the variable names when set to "directshow".
    platform::env_set("QT_MULTIMEDIA_PREFERRED_PLUGINS", "windowsmediafoundation",
                      /*overwrite=*/false);
    return std::unique_ptr<ClipPlayer>(noru_clip_player_new(owner));
}

}  // namespace noru
