#pragma once
// A sound clip player (an exam's audio, a spoken answer played back) over Qt Multimedia. On
// Linux Qt Multimedia (with PulseAudio's client and the sound-file codecs it brings) lives in
// a module beside the program, loaded when the first player is made, so that an agent that
// never plays a clip never maps it; on Windows it is linked as usual.

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace noru {

class ClipPlayer {
  public:
    enum class State { stopped, playing, paused };
    virtual ~ClipPlayer() = default;

    virtual void set_source(const QUrl& url) = 0;
    virtual void set_volume(int percent) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void set_position(int64_t ms) = 0;
    virtual State state() const = 0;
    virtual int64_t position() const = 0;
    // Whether the system has a media service that could play anything.
    virtual bool available() const = 0;

    // Called on the GUI thread (the thread that made the player).
    std::function<void(State)> on_state;
    std::function<void(int64_t)> on_duration;
    std::function<void(int64_t)> on_position;
    std::function<void()> on_cannot_play;  // an error, or media that is not playable
    std::function<void()> on_end;          // played to its end
};

// A player owned by `owner` (ended with it) or, when the module cannot be loaded, nullptr with
// the reason in `err`. GUI thread only.
std::unique_ptr<ClipPlayer> make_clip_player(QObject* owner, std::string* err = nullptr);

}  // namespace noru

// The module's one entry point (a player whose Qt object is a child of `owner`).
extern "C" noru::ClipPlayer* noru_clip_player_new(QObject* owner);
