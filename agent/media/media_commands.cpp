#include "media/media_commands.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/area_viewers.h"
#include "media/media_tools.h"
#include "media/media_viewer.h"
#include "media/sample_student.h"

namespace noru::media {

nlohmann::ordered_json describe(const PortArgs& a) {
    return {{"port", a.port}};
}
nlohmann::ordered_json describe(const MediaOpenArgs& a) {
    nlohmann::ordered_json j{{"url", a.url}, {"pos", a.pos}, {"spd", a.spd}};
    j["vol"] = a.vol ? nlohmann::ordered_json(*a.vol) : nlohmann::ordered_json(nullptr);
    return j;
}
nlohmann::ordered_json describe(const SecondsArgs& a) {
    return {{"value", a.value}};
}

bool SeekLimiter::accept(double now_sec, double target_sec, std::optional<double> player_pos_sec) {
    if (last_accepted_ && now_sec - *last_accepted_ < MIN_SEEK_INTERVAL_SEC) return false;
    if (player_pos_sec && std::fabs(target_sec - *player_pos_sec) < SYNC_LEEWAY_SEC) return false;
    last_accepted_ = now_sec;
    return true;
}

SeekLimiter& media_seek_limiter() {
    static SeekLimiter limiter;
    return limiter;
}

namespace {

PortArgs parse_area_port(const std::string& cmd) {
    return {find_port_option(cmd, true).value_or(view_stream_area::default_port())};
}
PortArgs parse_webcam_port(const std::string& cmd) {
    return {find_port_option(cmd, true).value_or(view_webcam::DEFAULT_PORT)};
}
PortArgs parse_view_audio_port(const std::string& cmd) {
    return {find_port_option(cmd, false).value_or(view_audio::DEFAULT_PORT)};
}

MediaOpenArgs parse_media_open(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    MediaOpenArgs a;
    a.url = p.size() > 1 ? trim(p[1]) : std::string();
    for (size_t i = 2; i < p.size(); ++i) {
        const std::string t = trim(p[i]);
        auto take = [&t](const char* tag) -> std::optional<double> {
            const std::string prefix = std::string(tag) + "=";
            return starts_with(t, prefix) ? try_number(t.substr(prefix.size())) : std::nullopt;
        };
        if (auto v = take("pos")) a.pos = *v;
        if (auto v = take("spd")) a.spd = *v;
        if (auto v = take("vol")) a.vol = *v;
    }
    return a;
}

SecondsArgs parse_seconds(const std::string& cmd) {
    return {parse_number(after_first_bar(cmd))};
}

void h_show_stream(const std::string&, const NoArgs&, const CommandContext& ctx) {
    emit ctx.agent.ui().showStream();
}
void h_hide_stream(const std::string&, const NoArgs&, const CommandContext& ctx) {
    emit ctx.agent.ui().hideStream();
}

template <typename Fn>
void ignoring_failure(Fn fn) {
    try {
        fn();
    } catch (const std::exception&) {
    }
}

namespace ss = sample_student;

void h_view_area(const std::string&, const PortArgs& a, const CommandContext&) {
    view_stream_area::start_background(a.port);
    view_stream_area::show();
}
void h_stop_area(const std::string&, const NoArgs&, const CommandContext&) {
    view_stream_area::hide();
}
void h_view_webcam(const std::string&, const PortArgs& a, const CommandContext&) {
    view_webcam::show(a.port);
}
void h_stop_webcam(const std::string&, const NoArgs&, const CommandContext&) {
    view_webcam::hide();
}
void h_view_audio(const std::string&, const PortArgs& a, const CommandContext&) {
    view_audio::show(a.port);
}
void h_stop_audio(const std::string&, const NoArgs&, const CommandContext&) {
    view_audio::hide();
}

void h_start_sample_student(const std::string&, const NoArgs&, const CommandContext&) {
    view_stream_area::hide();
    ss::view_video::kill();
    ignoring_failure(ss::view_audio::stop);
    try {
        ss::send_video::start();
    } catch (const std::exception& e) {
        out(std::string("send_video.start err: ") + e.what());
    }
    try {
        ss::send_audio::start();
    } catch (const std::exception& e) {
        out(std::string("send_audio.start err: ") + e.what());
    }
}
void h_stop_sample_student(const std::string&, const NoArgs&, const CommandContext&) {
    ignoring_failure(ss::send_audio::stop);
    ignoring_failure(ss::send_video::stop);
    kill_all_ffmpeg();
}
void h_start_view_sample(const std::string&, const NoArgs&, const CommandContext&) {
    ignoring_failure(ss::send_audio::stop);
    ignoring_failure(ss::send_video::stop);
    kill_all_ffmpeg();
    view_stream_area::hide();
    ss::view_video::start_background();
    ss::view_video::show();
    try {
        ss::view_audio::start();
    } catch (const std::exception& e) {
        out(std::string("view_audio.start err: ") + e.what());
    }
}
void h_stop_view_sample(const std::string&, const NoArgs&, const CommandContext&) {
    ss::view_video::hide();
    ignoring_failure(ss::view_audio::stop);
}

void h_media_open(const std::string&, const MediaOpenArgs& a, const CommandContext&) {
    view_stream_area::hide();
    ss::view_video::hide();
    ss::send_video::stop();
    ss::send_audio::stop();
    media_viewer::open_url(a.url);
    // Every student starts paused at the teacher's position and rate, then plays on command.
    media_viewer::pause();
    media_viewer::set_pos(a.pos);
    media_viewer::set_speed(a.spd);
    if (a.vol) media_viewer::set_volume(*a.vol);
}
void h_media_stop(const std::string&, const NoArgs&, const CommandContext&) {
    media_viewer::stop();
}
void h_media_pause(const std::string&, const NoArgs&, const CommandContext&) {
    media_viewer::pause();
}
void h_media_resume(const std::string&, const NoArgs&, const CommandContext&) {
    media_viewer::resume();
}
void h_media_toggle(const std::string&, const NoArgs&, const CommandContext&) {
    media_viewer::toggle();
}
void h_media_seek(const std::string&, const SecondsArgs& a, const CommandContext&) {
    media_viewer::seek_rel(a.value);
}
void h_media_setpos(const std::string&, const SecondsArgs& a, const CommandContext&) {
    using clock = std::chrono::steady_clock;
    const double now = std::chrono::duration<double>(clock::now().time_since_epoch()).count();
    // The player gives no position, so only the interval applies.
    if (!media_seek_limiter().accept(now, a.value, std::nullopt)) return;
    media_viewer::set_pos(a.value);
}
void h_media_volume(const std::string&, const SecondsArgs& a, const CommandContext&) {
    media_viewer::set_volume(a.value);
}
void h_media_speed(const std::string&, const SecondsArgs& a, const CommandContext&) {
    media_viewer::set_speed(a.value);
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_command<NoArgs>("view_stream", M::exact,
                               {"start_view_stream", "start_stream", "view_stream"}, no_args,
                               h_show_stream, F::ends),
        define_command<NoArgs>("stop_stream", M::exact,
                               {"stop_stream", "hide_stream", "stop_view_stream"}, no_args,
                               h_hide_stream, F::ends),
        define_command<PortArgs>("view_area", M::prefix,
                                 {"start_view_area", "start_area", "view_area"}, parse_area_port,
                                 h_view_area, F::ends),
        define_command<NoArgs>("stop_area", M::exact, {"stop_area", "hide_area", "stop_view_area"},
                               no_args, h_stop_area, F::ends),
        define_command<PortArgs>(
            "view_webcam", M::prefix, {"start_view_webcam", "start_webcam", "view_webcam"},
            parse_webcam_port, h_view_webcam, F::caught, "❌ Lỗi mở webcam viewer: "),
        define_command<NoArgs>("stop_webcam", M::exact,
                               {"stop_webcam", "hide_webcam", "stop_view_webcam"}, no_args,
                               h_stop_webcam, F::caught),
        define_command<PortArgs>("view_audio", M::prefix, {"start_view_audio"},
                                 parse_view_audio_port, h_view_audio, F::ends),
        define_command<NoArgs>("stop_audio", M::exact, {"stop_audio"}, no_args, h_stop_audio,
                               F::ends),
        define_command<NoArgs>("start_sample_student", M::exact, {"__start_sample_student__"},
                               no_args, h_start_sample_student, F::ends),
        define_command<NoArgs>("stop_sample_student", M::exact, {"__stop_sample_student__"},
                               no_args, h_stop_sample_student, F::ends),
        define_command<NoArgs>("start_view_sample", M::exact, {"__start_view_sample__"}, no_args,
                               h_start_view_sample, F::ends),
        define_command<NoArgs>("stop_view_sample", M::exact, {"__stop_view_sample__"}, no_args,
                               h_stop_view_sample, F::ends),
        define_command<MediaOpenArgs>("media_open", M::prefix, {"__media_open__|"},
                                      parse_media_open, h_media_open, F::caught,
                                      "❌ Lỗi mở media: "),
        define_command<NoArgs>("media_stop", M::exact, {"__media_stop__"}, no_args, h_media_stop,
                               F::caught, "❌ Lỗi dừng media: "),
        define_command<NoArgs>("media_pause", M::exact, {"__media_pause__"}, no_args, h_media_pause,
                               F::ends),
        define_command<NoArgs>("media_resume", M::exact, {"__media_resume__"}, no_args,
                               h_media_resume, F::ends),
        define_command<NoArgs>("media_toggle", M::exact, {"__media_toggle__"}, no_args,
                               h_media_toggle, F::ends),
        define_command<SecondsArgs>("media_seek", M::prefix, {"__media_seek__|"}, parse_seconds,
                                    h_media_seek, F::caught, "seek err:"),
        define_command<SecondsArgs>("media_setpos", M::prefix, {"__media_setpos__|"}, parse_seconds,
                                    h_media_setpos, F::caught, "setpos err:"),
        define_command<SecondsArgs>("media_volume", M::prefix, {"__media_volume__|"}, parse_seconds,
                                    h_media_volume, F::caught, "vol err:"),
        define_command<SecondsArgs>("media_speed", M::prefix, {"__media_speed__|"}, parse_seconds,
                                    h_media_speed, F::caught, "speed err:"),
    };
}

}  // namespace noru::media
