#include "voice/voice_commands.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <QString>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"
#include "voice/group_voice.h"
#include "voice/listen_mode.h"
#include "voice/talk_mode.h"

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

std::string group_toast_title(const GroupVoiceArgs& a) {
    return a.group.empty() ? "Nhóm thoại" : a.group;
}

std::string group_toast_body(const GroupVoiceArgs& a) {
    if (a.members.empty()) return "Bạn đang trong một nhóm thoại.";
    std::string body = "Bạn đang hội thoại với:";
    for (const auto& m : a.members) body += "\n👤 " + m;
    return body;
}

namespace {

// How long the end of a connection waits for each listener and the group client, as for a
// talk session's threads.
constexpr std::chrono::milliseconds kEndLimit(1500);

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

// The talk and listen sessions of the connection the last command came on. A command on a
// new connection starts with neither; end_sessions(), run when a connection is lost, stops
// them all, so none outlives the connection that started it.
struct Sessions {
    std::mutex m;
    bool any_conn = false;  // a command has come (on a null connection too, in tests)
    const Connection* conn_id = nullptr;
    std::weak_ptr<Connection> conn;  // tells a new connection at a reused address apart
    std::unique_ptr<TalkClient> talk;
    std::unique_ptr<Listener> listen;
    std::vector<std::unique_ptr<TalkClient>> old_talk;
    std::vector<std::unique_ptr<Listener>> old_listen;
};

Sessions& sessions() {
    static Sessions s;
    return s;
}

// Locks the sessions and moves those of another connection out of reach.
std::unique_lock<std::mutex> sessions_of(const ConnectionPtr& conn) {
    Sessions& s = sessions();
    std::unique_lock<std::mutex> lk(s.m);
    const bool same =
        s.any_conn && s.conn_id == conn.get() && (conn == nullptr || !s.conn.expired());
    if (!same) {
        if (s.talk) s.old_talk.push_back(std::move(s.talk));
        if (s.listen) s.old_listen.push_back(std::move(s.listen));
        s.any_conn = true;
        s.conn_id = conn.get();
        s.conn = conn;
    }
    return lk;
}

void h_start_talk(const std::string&, const NoArgs&, const CommandContext& ctx) {
    auto lk = sessions_of(ctx.conn);
    Sessions& s = sessions();
    if (s.talk) return;
    auto t = std::make_unique<TalkClient>(ctx.agent.connections.server_ip(), TALK_PORT);
    t->start();  // a console that refuses ends the control connection
    s.talk = std::move(t);
}

void h_stop_talk(const std::string&, const NoArgs&, const CommandContext& ctx) {
    auto lk = sessions_of(ctx.conn);
    Sessions& s = sessions();
    if (!s.talk) return;
    s.talk->stop();
    s.talk.reset();
}

void h_start_listen(const std::string&, const NoArgs&, const CommandContext& ctx) {
    auto lk = sessions_of(ctx.conn);
    Sessions& s = sessions();
    if (s.listen) return;
    s.listen = std::make_unique<Listener>(ctx.agent.connections.server_ip(), LISTEN_PORT);
    s.listen->start();
    emit ctx.agent.ui().showToast(
        QStringLiteral("🎧 Chế độ nghe"),
        QStringLiteral("Giáo viên đang giảng bài, vui lòng đeo tai nghe"));
}

void h_stop_listen(const std::string&, const NoArgs&, const CommandContext& ctx) {
    auto lk = sessions_of(ctx.conn);
    Sessions& s = sessions();
    if (!s.listen) return;
    s.listen->stop();
    s.listen.reset();
    emit ctx.agent.ui().hideToast();
}

void h_group_voice(const std::string& cmd, const GroupVoiceArgs& a, const CommandContext& ctx) {
    out("RAW __group_voice__ CMD: " + py_quote(cmd));
    if (!a.error.empty()) throw std::runtime_error(a.error);
    if (a.action == "start") {
        start_group_voice_client(*a.ip, static_cast<uint16_t>(a.port));
        emit ctx.agent.ui().showToast(QString::fromStdString(group_toast_title(a)),
                                      QString::fromStdString(group_toast_body(a)));
    } else if (a.action == "stop") {
        stop_group_voice_client();
        emit ctx.agent.ui().hideToast();
    }
    // any other action: nothing, and the toast stays as it is
}

}  // namespace

void end_sessions() {
    std::vector<std::unique_ptr<TalkClient>> talks;
    std::vector<std::unique_ptr<Listener>> listens;
    {
        Sessions& s = sessions();
        std::lock_guard<std::mutex> lk(s.m);
        talks.swap(s.old_talk);
        listens.swap(s.old_listen);
        if (s.talk) talks.push_back(std::move(s.talk));
        if (s.listen) listens.push_back(std::move(s.listen));
        s.any_conn = false;
        s.conn_id = nullptr;
        s.conn.reset();
    }
    // Outside the lock: each waits for its threads. The listeners' sockets are shut down, so
    // a read from a console that sends nothing returns; the group client closes its devices.
    for (auto& t : talks) t->stop();
    for (auto& l : listens) l->end_within(kEndLimit);
    end_group_voice_client(kEndLimit);
}

size_t live_sessions() {
    Sessions& s = sessions();
    std::lock_guard<std::mutex> lk(s.m);
    return (s.talk ? 1 : 0) + (s.listen ? 1 : 0) + s.old_talk.size() + s.old_listen.size();
}

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_command<NoArgs>("start_talk", M::exact, {"__start_talk__"}, no_args, h_start_talk,
                               F::ends),
        define_command<NoArgs>("stop_talk", M::exact, {"__stop_talk__"}, no_args, h_stop_talk,
                               F::ends),
        define_command<NoArgs>("start_listen", M::exact, {"__start_listen__"}, no_args,
                               h_start_listen, F::ends),
        define_command<NoArgs>("stop_listen", M::exact, {"__stop_listen__"}, no_args, h_stop_listen,
                               F::ends),
        define_command<GroupVoiceArgs>("group_voice", M::prefix, {"__group_voice__|"},
                                       parse_group_voice, h_group_voice, F::ends),
    };
}

}  // namespace noru::voice
