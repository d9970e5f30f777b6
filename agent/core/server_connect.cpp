#include "core/server_connect.h"

#include <exception>

#include "core/handshake.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/server_state.h"

namespace noru {

namespace {

std::vector<DiscoveryEntry> run_discovery(const DiscoverFn& fn, double timeout, int repeat) {
    if (fn) return fn(timeout, repeat);
    return discover_servers(timeout, repeat);
}

bool stopped(StopSignal* s) {
    return s && s->requested();
}

}  // namespace

StartupPick pick_server_startup(const ChooseServerFn& choose, const StartupParams& params) {
    StartupPick result;
    auto pref = get_preferred_server();
    if (pref && !pref->ip.empty() && pref->port != 0) {
        result.ip = pref->ip;
        result.port = pref->port;
        set_server(pref->ip, pref->port);
        return result;
    }
    for (int attempt = 0; attempt < params.attempts && !stopped(params.stop); ++attempt) {
        std::vector<DiscoveryEntry> list =
            run_discovery(params.discover, params.discovery_timeout_sec, params.discovery_repeat);
        if (list.empty()) {
            out("🔁 Chưa tìm thấy máy chủ nào, sẽ thử lại...");
            if (interruptible_sleep(params.empty_wait_ms, params.stop)) break;
            continue;
        }
        std::optional<ServerChoice> c = choose ? choose(list) : std::nullopt;
        if (!c) break;  // the student cancelled
        if (c->remember) set_preferred_server(c->ip, c->port, c->uuid, c->name);
        result.ip = c->ip;
        result.port = c->port;
        result.from_dialog = true;
        set_server(c->ip, c->port);
        return result;
    }
    return result;
}

platform::TcpSocket try_connect(const std::string& ip, uint16_t port, const ConnectParams& params,
                                std::string* err) {
    std::string e;
    platform::TcpSocket s = platform::TcpSocket::connect(ip, port, params.connect_timeout_ms, &e);
    if (!s.valid()) {
        if (err) *err = e.empty() ? "connect failed" : e;
        return s;
    }
    s.set_dead_peer_detection(params.keepalive_idle_s, params.keepalive_interval_s,
                              params.keepalive_count, params.unacked_timeout_ms);
    std::string block;
    try {
        block = params.handshake ? params.handshake() : build_handshake_block();
    } catch (const std::exception& ex) {
        if (err) *err = ex.what();
        s.close();
        return platform::TcpSocket();
    }
    if (!s.send_all(block, &e)) {
        if (err) *err = e.empty() ? "handshake send failed" : e;
        s.close();
        return platform::TcpSocket();
    }
    out("🎉 Đã kết nối tới máy chủ " + ip + ":" + std::to_string(port));
    out("HANDSHAKE SENT:\n" + block);
    return s;
}

platform::TcpSocket connect_with_failover(std::string& ip, uint16_t& port,
                                          const ConnectParams& params) {
    while (!stopped(params.stop)) {
        std::string err;
        platform::TcpSocket s = try_connect(ip, port, params, &err);
        if (s.valid()) return s;
        out("❌ Không kết nối được " + ip + ":" + std::to_string(port) + " → " + err);
        auto pref = get_preferred_server();
        if (pref && !pref->uuid.empty()) {
            out("🔎 Đang tìm lại server theo UUID đã lưu...");
            std::vector<DiscoveryEntry> list = run_discovery(
                params.discover, params.discovery_timeout_sec, params.discovery_repeat);
            const DiscoveryEntry* hit = nullptr;
            for (const auto& e : list) {
                if (e.uuid == pref->uuid) {
                    hit = &e;
                    break;
                }
            }
            if (hit) {
                ip = hit->ip;
                port = hit->port;
                set_preferred_server(ip, port, pref->uuid, hit->name);
                out("↪️ Tìm thấy server đúng UUID với IP mới: " + ip + ":" +
                    std::to_string(port));
                continue;
            }
            out("⏳ Chưa thấy server đúng UUID. Sẽ thử lại...");
        }
        if (interruptible_sleep(params.retry_wait_ms, params.stop)) break;
    }
    return platform::TcpSocket();
}

ConnectionPtr connect_to_server(const ConnectParams& params) {
    while (!stopped(params.stop)) {
        try {
            std::string ip = server_ip();
            uint16_t port = server_port();
            platform::TcpSocket s = connect_with_failover(ip, port, params);
            if (!s.valid()) return nullptr;  // stopped
            std::string peer_ip = s.peer_address();
            uint16_t peer_port = s.peer_port();
            if (!peer_ip.empty() && peer_port != 0) {
                ip = peer_ip;
                port = peer_port;
            }
            set_server(ip, port);
            auto conn = std::make_shared<Connection>(std::move(s), ip, port);
            set_current_sock(conn);
            return conn;
        } catch (const std::exception& e) {
            out(std::string("🔁 Đang chờ kết nối lại... ") + e.what());
        } catch (...) {
            out("🔁 Đang chờ kết nối lại... unknown error");
        }
        if (interruptible_sleep(params.retry_wait_ms, params.stop)) break;
    }
    return nullptr;
}

}  // namespace noru
