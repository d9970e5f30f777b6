#include "core/clip_player.h"

// Windows: the clip player is part of the program (Qt Multimedia is linked in).

namespace noru {

std::unique_ptr<ClipPlayer> make_clip_player(QObject* owner, std::string*) {
    return std::unique_ptr<ClipPlayer>(noru_clip_player_new(owner));
}

}  // namespace noru
