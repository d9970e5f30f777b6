#include "core/server_state.h"

#include <mutex>

namespace noru {

namespace {
std::mutex g_mutex;
std::string g_ip;
uint16_t g_port = 0;
}  // namespace

std::string server_ip() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_ip;
}

uint16_t server_port() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_port;
}

void set_server_ip(const std::string& ip) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_ip = ip;
}

void set_server_port(uint16_t port) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_port = port;
}

void set_server(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_ip = ip;
    g_port = port;
}

}  // namespace noru
