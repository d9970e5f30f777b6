#include "core/ports.h"

#include <cstdint>
#include <mutex>

#include "core/paths.h"
#include "platform/net.h"

namespace noru {

PortPair pick_ports_for_session(unsigned session_id,
                                const std::function<bool(uint16_t)>& bindable) {
    auto free_port = [&](uint16_t p) {
        return bindable ? bindable(p) : platform::tcp_port_bindable(p);
    };
    for (unsigned step = 0; step < 50; ++step) {
        uint64_t img = uint64_t{REMOTE_BASE_IMG} + session_id + step;
        uint64_t ctrl = uint64_t{REMOTE_BASE_CTRL} + session_id + step;
        if (img >= 65535 || ctrl >= 65535) continue;
        if (free_port(static_cast<uint16_t>(img)) && free_port(static_cast<uint16_t>(ctrl)))
            return {static_cast<uint16_t>(img), static_cast<uint16_t>(ctrl)};
    }
    return {0, 0};
}

namespace {
std::mutex g_mutex;
PortPair g_picked{0, 0};
PortPair g_bound{0, 0};
}  // namespace

void set_picked_ports(PortPair p) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_picked = p;
}

PortPair picked_ports() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_picked;
}

void set_bound_ports(PortPair p) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_bound = p;
}

PortPair bound_ports() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_bound;
}

}  // namespace noru
