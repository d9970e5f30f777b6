#pragma once
// The console's side of the file transfers: an HTTP server for the files it offers, the
// receiver of the files students send (port 19091 on a real console) and the receiver of
// collected files. Each prints one line per event through `emit`.

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net.h"

namespace noru::sim {

using Emit = std::function<void(const std::string&)>;

// Reads until `end` appears; what follows it stays in *rest. False on close, error,
// silence or more than `limit` bytes.
bool read_until(platform::TcpSocket& s, const std::string& end, size_t limit, std::string* head,
                std::string* rest);
// 1 to 19 decimal digits and nothing else (a size that fits 64 bits).
bool all_digits(const std::string& s);

// Threads of one listener: the accept loop and one per connection, all joined by stop().
class ServerThreads {
  public:
    ~ServerThreads() { stop(); }
    // Listens on address:port and runs `serve` for each accepted connection.
    bool start(const std::string& address, uint16_t port, const Emit& emit, const std::string& what,
               std::function<void(platform::TcpSocket&)> serve);
    uint16_t port() const { return listener_.port(); }
    void stop();

  private:
    struct Conn {
        platform::TcpSocket sock;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void accept_loop();

    platform::TcpListener listener_;
    std::function<void(platform::TcpSocket&)> serve_;
    std::thread accept_;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::list<std::unique_ptr<Conn>> conns_;  // guarded by m_
};

// GET of the offered files: 200 with Content-Length and the file, 404 for anything else.
// Prints "HTTP_GET <path> <status> <bytes of body sent>".
class HttpFileServer {
  public:
    explicit HttpFileServer(Emit emit) : emit_(std::move(emit)) {}
    bool start(const std::string& address, uint16_t port);
    void stop() { threads_.stop(); }
    uint16_t port() const { return threads_.port(); }
    // Serves the local file `path` from now on; the URL path it has ("/f/<n>/<name>").
    std::string serve(const std::string& path);

  private:
    void handle(platform::TcpSocket& s);

    Emit emit_;
    ServerThreads threads_;
    std::mutex m_;
    std::map<std::string, std::string> files_;  // URL path -> local file; guarded by m_
    int next_ = 0;                              // guarded by m_
};

// A receiver of header (JSON, two LF) + exactly "size" bytes. `send` kind: the student's
// send (members filename, size, student.name, student.computer; answered with the reply
// unless that is "none"); `collect` kind: a collected file (name, size; no answer). Prints
// FILEHDR/COLLECTHDR with the raw header, then FILERECV/COLLECTED with the decoded name, the
// size, the bytes received and their SHA-256, or FILEFAIL/COLLECTFAIL with the reason.
class FileReceiver {
  public:
    enum class Kind { send, collect };
    FileReceiver(Kind kind, Emit emit) : kind_(kind), emit_(std::move(emit)) {}
    bool start(const std::string& address, uint16_t port);
    void stop() { threads_.stop(); }
    uint16_t port() const { return threads_.port(); }
    void set_reply(const std::string& reply);

  private:
    void handle(platform::TcpSocket& s);

    Kind kind_;
    Emit emit_;
    ServerThreads threads_;
    std::mutex m_;
    std::string reply_ = "OK";  // guarded by m_
    std::atomic<int> count_{0};
};

}  // namespace noru::sim
