#pragma once
// The commands of broadcast viewing, the sample student and the synchronized media player.

#include <optional>
#include <string>
#include <vector>

#include "core/command.h"

namespace noru::media {

struct PortArgs {
    int port = 0;
};
nlohmann::ordered_json describe(const PortArgs& a);

struct MediaOpenArgs {
    std::string url;
    double pos = 0.0;
    double spd = 1.0;
    std::optional<double> vol;
};
nlohmann::ordered_json describe(const MediaOpenArgs& a);

struct SecondsArgs {
    double value = 0.0;
};
nlohmann::ordered_json describe(const SecondsArgs& a);

// Rate limit of the media set-position: a request less than MIN_SEEK_INTERVAL_SEC after the
// last accepted one is ignored, and so is one within SYNC_LEEWAY_SEC of the player's position
// when the player reports one.
class SeekLimiter {
  public:
    bool accept(double now_sec, double target_sec, std::optional<double> player_pos_sec);
    void reset() { last_accepted_.reset(); }

  private:
    std::optional<double> last_accepted_;  // none yet: the first request always passes
};
// The one the set-position command uses (control thread only).
SeekLimiter& media_seek_limiter();

// Ids: view_stream, stop_stream, view_area, stop_area, view_webcam, stop_webcam, view_audio,
// stop_audio, start_sample_student, stop_sample_student, start_view_sample,
// stop_view_sample, media_open, media_stop, media_pause, media_resume, media_toggle,
// media_seek, media_setpos, media_volume, media_speed.
std::vector<CommandDef> commands();

}  // namespace noru::media
