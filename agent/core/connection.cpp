#include "core/connection.h"

#include "core/text.h"

namespace noru {

Connection::Connection(platform::TcpSocket sock, std::string peer_ip, uint16_t peer_port)
    : sock_(std::move(sock)), peer_ip_(std::move(peer_ip)), peer_port_(peer_port) {}

Connection::~Connection() {
    sock_.close();
}

bool Connection::write(const std::string& data, std::string* err) {
    return write(data.data(), data.size(), err);
}

bool Connection::write(const void* data, size_t len, std::string* err) {
    std::lock_guard<std::mutex> lk(write_mutex_);
    if (closed_) {
        if (err) *err = "connection closed";
        return false;
    }
    return sock_.send_all(data, len, err);
}

long Connection::read(void* buf, size_t len, std::string* err) {
    return sock_.recv_some(buf, len, err);
}

void Connection::close() {
    // shutdown first, outside the write lock: it wakes a writer blocked in send so that the
    // lock is released, and the reader blocked in recv.
    sock_.shutdown();
    std::lock_guard<std::mutex> lk(write_mutex_);
    closed_ = true;
}

bool Connection::closed() const {
    std::lock_guard<std::mutex> lk(write_mutex_);
    return closed_;
}

}  // namespace noru
