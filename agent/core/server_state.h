#pragma once
// SERVER_IP and PORT: the teacher's console as last chosen or connected. Any thread; kept by
// the connection registry (core/connection_registry.h).

#include <cstdint>
#include <string>

namespace noru {

std::string server_ip();
uint16_t server_port();
void set_server_ip(const std::string& ip);
void set_server_port(uint16_t port);
// Sets both in one step, so a reader never sees the address of one console with the port
// of another.
void set_server(const std::string& ip, uint16_t port);

}  // namespace noru
