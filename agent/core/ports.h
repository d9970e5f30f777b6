#pragma once
// The remote-control port pair of a desktop session.

#include <cstdint>
#include <functional>
#include <utility>

namespace noru {

using PortPair = std::pair<uint16_t, uint16_t>;  // (image, control)

// (REMOTE_BASE_IMG + session + step, REMOTE_BASE_CTRL + session + step) for the first step
// 0..49 whose ports are both below 65535 and bindable; (0, 0) when none is.
// `bindable` defaults to platform::tcp_port_bindable.
PortPair pick_ports_for_session(unsigned session_id,
                                const std::function<bool(uint16_t)>& bindable = {});

// REMOTE_IMG_PORT / REMOTE_CTRL_PORT as picked at start, and the pair the remote-control
// server really bound (reported to the console).
void set_picked_ports(PortPair p);
PortPair picked_ports();
void set_bound_ports(PortPair p);
PortPair bound_ports();

}  // namespace noru
