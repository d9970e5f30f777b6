#pragma once
// The control connection to the teacher's console, and CURRENT_SOCK.

#include <memory>
#include <mutex>
#include <string>

#include "platform/net.h"

namespace noru {

// One control connection: the socket, the console's address and the write lock under which
// every message (text line or thumbnail frame) goes out whole.
class Connection {
  public:
    Connection(platform::TcpSocket sock, std::string peer_ip, uint16_t peer_port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Writes `data` whole under the write lock. Fails with an error text (and queues nothing)
    // once the connection is closed.
    bool write(const std::string& data, std::string* err = nullptr);
    bool write(const void* data, size_t len, std::string* err = nullptr);
    // Reads of the control thread (the only reader). Same results as TcpSocket::recv_some.
    long read(void* buf, size_t len, std::string* err = nullptr);
    // Shuts down both directions (wakes the reader) and marks the connection closed.
    void close();
    bool closed() const;

    const std::string& peer_ip() const { return peer_ip_; }
    uint16_t peer_port() const { return peer_port_; }
    platform::TcpSocket& socket() { return sock_; }

  private:
    platform::TcpSocket sock_;
    std::string peer_ip_;
    uint16_t peer_port_;
    mutable std::mutex write_mutex_;
    bool closed_ = false;  // guarded by write_mutex_
};

using ConnectionPtr = std::shared_ptr<Connection>;

// CURRENT_SOCK under the re-entrant socket lock `_sock_lock`.
std::recursive_mutex& sock_lock();
ConnectionPtr current_sock();
void set_current_sock(ConnectionPtr c);

// Writes "[CMD]" + text + LF on CURRENT_SOCK. Fails with "Chưa kết nối máy chủ" when there
// is no connection, and "Không gửi được lệnh: " + the error when the write fails.
bool send_cmd_to_server(const std::string& text, std::string* err = nullptr);

}  // namespace noru
