// The clip player over QMediaPlayer: on Linux the module noru_clip_player, on Windows part of
// the program.
#include <QMediaPlayer>
#include <QPointer>

#include "core/clip_player.h"

namespace noru {
namespace {

class QtClipPlayer final : public ClipPlayer {
  public:
    explicit QtClipPlayer(QObject* owner) : p_(new QMediaPlayer(owner)) {
        QObject::connect(p_, &QMediaPlayer::stateChanged, p_, [this](QMediaPlayer::State s) {
            if (on_state) on_state(convert(s));
        });
        QObject::connect(p_, &QMediaPlayer::durationChanged, p_, [this](qint64 d) {
            if (on_duration) on_duration(d);
        });
        QObject::connect(p_, &QMediaPlayer::positionChanged, p_, [this](qint64 pos) {
            if (on_position) on_position(pos);
        });
        QObject::connect(p_, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), p_,
                         [this](QMediaPlayer::Error e) {
                             if (e != QMediaPlayer::NoError && on_cannot_play) on_cannot_play();
                         });
        QObject::connect(p_, &QMediaPlayer::mediaStatusChanged, p_,
                         [this](QMediaPlayer::MediaStatus s) {
                             if (s == QMediaPlayer::InvalidMedia && on_cannot_play)
                                 on_cannot_play();
                             if (s == QMediaPlayer::EndOfMedia && on_end) on_end();
                         });
    }
    // The Qt object goes with its owner or here, whichever comes first; its signals stop
    // reaching this object either way.
    ~QtClipPlayer() override {
        if (p_) {
            QObject::disconnect(p_, nullptr, p_, nullptr);
            delete p_.data();
        }
    }

    void set_source(const QUrl& url) override { p_->setMedia(url); }
    void set_volume(int percent) override { p_->setVolume(percent); }
    void play() override { p_->play(); }
    void pause() override { p_->pause(); }
    void stop() override { p_->stop(); }
    void set_position(int64_t ms) override { p_->setPosition(ms); }
    State state() const override { return p_ ? convert(p_->state()) : State::stopped; }
    int64_t position() const override { return p_ ? p_->position() : 0; }
    bool available() const override { return p_ && p_->availability() == QMultimedia::Available; }

  private:
    static State convert(QMediaPlayer::State s) {
        if (s == QMediaPlayer::PlayingState) return State::playing;
        if (s == QMediaPlayer::PausedState) return State::paused;
        return State::stopped;
    }
    QPointer<QMediaPlayer> p_;
};

}  // namespace
}  // namespace noru

extern "C" noru::ClipPlayer* noru_clip_player_new(QObject* owner) {
    return new noru::QtClipPlayer(owner);
}
