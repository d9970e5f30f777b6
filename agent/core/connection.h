#pragma once
// The control connection to the teacher's console, and CURRENT_SOCK.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/thread_annotations.h"
#include "platform/net.h"

namespace noru {

// One control connection: the socket, the console's address and its one writer. Every
// message (text line or thumbnail frame) goes into the connection's bounded queue and its
// writer thread sends them whole and in order, so that no caller's thread, the GUI thread
// least of all, waits on a console that stops reading.
class Connection {
  public:
    // Queued bytes beyond which post() refuses a message (write() waits for room).
    static constexpr size_t kQueueLimit = 8u << 20;

    Connection(platform::TcpSocket sock, std::string peer_ip, uint16_t peer_port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends `data` whole, after every message queued before it. Off the GUI thread it waits
    // for the send and returns its result; on the GUI thread it only queues (see post()).
    // Fails with an error text (and queues nothing) once the connection is closed.
    bool write(const std::string& data, std::string* err = nullptr);
    bool write(const void* data, size_t len, std::string* err = nullptr);
    // Queues `data` and returns at once: false when the connection is closed or the queue is
    // full. A send that fails later ends the connection (the reader reports its loss) and
    // calls `on_fail` with the error on the writer thread.
    bool post(std::string data, std::string* err = nullptr,
              std::function<void(const std::string&)> on_fail = {});
    // Reads of the control thread (the only reader). Same results as TcpSocket::recv_some.
    long read(void* buf, size_t len, std::string* err = nullptr);
    // Shuts down both directions (wakes the reader and the writer), marks the connection
    // closed and fails what is still queued.
    void close();
    // close() with the reason the reader reports for the loss (a command that ended it on
    // another thread, a failed send).
    void end_with(const std::string& reason);
    bool closed() const;
    // The reason given to end_with(), or empty.
    std::string end_reason() const;
    // Bytes queued and not yet sent (tests, benchmarks).
    size_t queued_bytes() const;

    const std::string& peer_ip() const { return peer_ip_; }
    uint16_t peer_port() const { return peer_port_; }
    platform::TcpSocket& socket() { return state_->sock; }

  private:
    struct Item {
        std::string data;
        std::function<void(bool ok, const std::string& err)> done;
    };
    // Shared with the writer thread, which may outlive a Connection released on it.
    struct State {
        platform::TcpSocket sock;
        mutable Mutex m;
        std::condition_variable_any cv;
        std::deque<Item> queue GUARDED_BY(m);
        size_t bytes GUARDED_BY(m) = 0;
        bool closed GUARDED_BY(m) = false;
        std::string end_reason GUARDED_BY(m);
    };
    static void writer_loop(const std::shared_ptr<State>& st);
    // Shuts the socket down, marks the state closed and fails what is still queued.
    static void shut(State& st);
    bool enqueue(Item item, bool wait_for_room, std::string* err);

    std::shared_ptr<State> state_;
    std::string peer_ip_;
    uint16_t peer_port_;
    std::thread writer_;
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
