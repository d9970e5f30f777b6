#include "media/media_commands.h"

#include <chrono>
#include <cmath>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/paths.h"
#include "core/text.h"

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
    return {find_port_option(cmd, true).value_or(DEFAULT_VIEW_AREA_PORT)};
}
PortArgs parse_webcam_port(const std::string& cmd) {
    return {find_port_option(cmd, true).value_or(1236)};
}
PortArgs parse_view_audio_port(const std::string& cmd) {
    return {find_port_option(cmd, false).value_or(DEFAULT_VIEW_AUDIO_PORT)};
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

void h_media_setpos(const std::string& cmd, const SecondsArgs& a, const CommandContext&) {
    using clock = std::chrono::steady_clock;
    const double now = std::chrono::duration<double>(clock::now().time_since_epoch()).count();
    // The player gives no position, so only the interval applies.
    if (!media_seek_limiter().accept(now, a.value, std::nullopt)) return;
    not_in_build("phát media", cmd);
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
        define_not_in_build<PortArgs>("view_area", M::prefix,
                                      {"start_view_area", "start_area", "view_area"},
                                      parse_area_port, "xem vùng màn hình", F::ends),
        define_not_in_build<NoArgs>("stop_area", M::exact,
                                    {"stop_area", "hide_area", "stop_view_area"}, no_args,
                                    "xem vùng màn hình", F::ends),
        define_not_in_build<PortArgs>(
            "view_webcam", M::prefix, {"start_view_webcam", "start_webcam", "view_webcam"},
            parse_webcam_port, "xem webcam", F::caught, "❌ Lỗi mở webcam viewer: "),
        define_not_in_build<NoArgs>("stop_webcam", M::exact,
                                    {"stop_webcam", "hide_webcam", "stop_view_webcam"}, no_args,
                                    "xem webcam", F::caught),
        define_not_in_build<PortArgs>("view_audio", M::prefix, {"start_view_audio"},
                                      parse_view_audio_port, "nghe âm thanh phát", F::ends),
        define_not_in_build<NoArgs>("stop_audio", M::exact, {"stop_audio"}, no_args,
                                    "nghe âm thanh phát", F::ends),
        define_not_in_build<NoArgs>("start_sample_student", M::exact, {"__start_sample_student__"},
                                    no_args, "học sinh mẫu", F::ends),
        define_not_in_build<NoArgs>("stop_sample_student", M::exact, {"__stop_sample_student__"},
                                    no_args, "học sinh mẫu", F::ends),
        define_not_in_build<NoArgs>("start_view_sample", M::exact, {"__start_view_sample__"},
                                    no_args, "học sinh mẫu", F::ends),
        define_not_in_build<NoArgs>("stop_view_sample", M::exact, {"__stop_view_sample__"}, no_args,
                                    "học sinh mẫu", F::ends),
        define_not_in_build<MediaOpenArgs>("media_open", M::prefix, {"__media_open__|"},
                                           parse_media_open, "phát media", F::caught,
                                           "❌ Lỗi mở media: "),
        define_not_in_build<NoArgs>("media_stop", M::exact, {"__media_stop__"}, no_args,
                                    "phát media", F::caught, "❌ Lỗi dừng media: "),
        define_not_in_build<NoArgs>("media_pause", M::exact, {"__media_pause__"}, no_args,
                                    "phát media", F::ends),
        define_not_in_build<NoArgs>("media_resume", M::exact, {"__media_resume__"}, no_args,
                                    "phát media", F::ends),
        define_not_in_build<NoArgs>("media_toggle", M::exact, {"__media_toggle__"}, no_args,
                                    "phát media", F::ends),
        define_not_in_build<SecondsArgs>("media_seek", M::prefix, {"__media_seek__|"},
                                         parse_seconds, "phát media", F::caught, "seek err:"),
        define_command<SecondsArgs>("media_setpos", M::prefix, {"__media_setpos__|"}, parse_seconds,
                                    h_media_setpos, F::caught, "setpos err:"),
        define_not_in_build<SecondsArgs>("media_volume", M::prefix, {"__media_volume__|"},
                                         parse_seconds, "phát media", F::caught, "vol err:"),
        define_not_in_build<SecondsArgs>("media_speed", M::prefix, {"__media_speed__|"},
                                         parse_seconds, "phát media", F::caught, "speed err:"),
    };
}

}  // namespace noru::media
