#include "voice/voice_commands.h"

#include <stdexcept>

#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"

namespace noru::voice {

nlohmann::ordered_json describe(const GroupVoiceArgs& a) {
    nlohmann::ordered_json j{{"action", a.action}};
    if (a.action != "start") return j;
    if (a.ip) j["ip"] = *a.ip;
    if (!a.error.empty()) {
        j["error"] = a.error;
        return j;
    }
    j["port"] = a.port;
    j["group"] = a.group;
    j["members"] = a.members;
    return j;
}

namespace {

GroupVoiceArgs parse_group_voice(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    GroupVoiceArgs a;
    a.action = p.size() > 1 ? lower_ascii(trim(p[1])) : std::string();
    if (a.action != "start") return a;
    if (p.size() < 4) {
        a.error = "group voice start without address and port";
        return a;
    }
    a.ip = trim(p[2]);
    try {
        const long long port = parse_integer(p[3]);
        if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535");
        a.port = static_cast<int>(port);
    } catch (const std::exception& e) {
        a.error = e.what();
        return a;
    }
    a.group = p.size() > 4 ? trim(p[4]) : std::string();
    if (p.size() > 5) {
        for (const auto& m : split(p[5], ';')) {
            const std::string t = trim(m);
            if (!t.empty()) a.members.push_back(t);
        }
    }
    return a;
}

void h_group_voice(const std::string& cmd, const GroupVoiceArgs& a, const CommandContext&) {
    out("RAW __group_voice__ CMD: " + py_quote(cmd));
    if (!a.error.empty()) throw std::runtime_error(a.error);
    if (a.action == "start" || a.action == "stop") not_in_build("nhóm thoại", cmd);
    // any other action: nothing, and the toast stays as it is
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_not_in_build<NoArgs>("start_talk", M::exact, {"__start_talk__"}, no_args,
                                    "đàm thoại", F::ends),
        define_not_in_build<NoArgs>("stop_talk", M::exact, {"__stop_talk__"}, no_args, "đàm thoại",
                                    F::ends),
        define_not_in_build<NoArgs>("start_listen", M::exact, {"__start_listen__"}, no_args,
                                    "nghe giảng", F::ends),
        // No listen session can exist in this build, so there is nothing to stop or hide.
        define_not_in_build<NoArgs>("stop_listen", M::exact, {"__stop_listen__"}, no_args,
                                    "nghe giảng", F::ends),
        define_command<GroupVoiceArgs>("group_voice", M::prefix, {"__group_voice__|"},
                                       parse_group_voice, h_group_voice, F::ends),
    };
}

}  // namespace noru::voice
