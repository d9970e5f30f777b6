#pragma once
// Local message endpoints between processes of one computer: named pipes on Windows
// ("\\.\pipe\NAME"), Unix stream sockets (a socket file) elsewhere. One message per
// connection: the client connects, writes, closes.

#include <memory>
#include <string>

namespace noru::platform {

// Whether a server listens at `endpoint`: on Windows the pipe can be opened for writing (the
// handle is closed again at once); elsewhere the socket file exists.
bool local_ipc_ready(const std::string& endpoint);

// Connects, writes all of `message`, and closes once the server has taken it: on Windows when
// it has read all (FlushFileBuffers), elsewhere when it closes its side after our half-close
// (at most 2 s; what it answers meanwhile is dropped). False with the reason in `err`.
bool local_ipc_send(const std::string& endpoint, const std::string& message,
                    std::string* err = nullptr);

// Server side: takes one connection after another and reads each to its end.
class LocalIpcServer {
  public:
    // Elsewhere than on Windows a file already at `endpoint` is replaced.
    static std::unique_ptr<LocalIpcServer> listen(const std::string& endpoint,
                                                  std::string* err = nullptr);
    virtual ~LocalIpcServer() = default;
    // The bytes of the next connection, up to its end (timeout_ms < 0: wait for ever). False
    // on timeout or error. A connection that only opens and closes gives an empty message.
    virtual bool next_message(std::string* message, int timeout_ms) = 0;
};

}  // namespace noru::platform
