#include "core/connection_registry.h"

#include "core/server_state.h"
#include "core/text.h"

namespace noru {

ConnectionRegistry& ConnectionRegistry::instance() {
    static ConnectionRegistry registry;
    return registry;
}

ConnectionPtr ConnectionRegistry::current() const {
    std::lock_guard<std::recursive_mutex> lk(sock_lock_);
    return current_;
}

void ConnectionRegistry::set_current(ConnectionPtr c) {
    std::lock_guard<std::recursive_mutex> lk(sock_lock_);
    current_ = std::move(c);
}

std::string ConnectionRegistry::server_ip() const {
    std::lock_guard<std::mutex> lk(server_mutex_);
    return ip_;
}

uint16_t ConnectionRegistry::server_port() const {
    std::lock_guard<std::mutex> lk(server_mutex_);
    return port_;
}

void ConnectionRegistry::set_server(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lk(server_mutex_);
    ip_ = ip;
    port_ = port;
}

void ConnectionRegistry::set_server_ip(const std::string& ip) {
    std::lock_guard<std::mutex> lk(server_mutex_);
    ip_ = ip;
}

void ConnectionRegistry::set_server_port(uint16_t port) {
    std::lock_guard<std::mutex> lk(server_mutex_);
    port_ = port;
}

// ---- the names the rest of the agent uses

std::recursive_mutex& sock_lock() {
    return ConnectionRegistry::instance().lock();
}
ConnectionPtr current_sock() {
    return ConnectionRegistry::instance().current();
}
void set_current_sock(ConnectionPtr c) {
    ConnectionRegistry::instance().set_current(std::move(c));
}

std::string server_ip() {
    return ConnectionRegistry::instance().server_ip();
}
uint16_t server_port() {
    return ConnectionRegistry::instance().server_port();
}
void set_server_ip(const std::string& ip) {
    ConnectionRegistry::instance().set_server_ip(ip);
}
void set_server_port(uint16_t port) {
    ConnectionRegistry::instance().set_server_port(port);
}
void set_server(const std::string& ip, uint16_t port) {
    ConnectionRegistry::instance().set_server(ip, port);
}

bool send_cmd_to_server(const std::string& text, std::string* err) {
    return ConnectionRegistry::instance().send_cmd(text, err);
}

bool ConnectionRegistry::send_cmd(const std::string& text, std::string* err) const {
    ConnectionPtr c = current();
    if (!c) {
        if (err) *err = "Chưa kết nối máy chủ";
        return false;
    }
    std::string e;
    if (!c->write("[CMD]" + utf8_sanitize(text) + "\n", &e)) {
        if (err) *err = "Không gửi được lệnh: " + e;
        return false;
    }
    return true;
}

}  // namespace noru
