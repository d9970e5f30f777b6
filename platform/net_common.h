#pragma once
// The socket code is one file for every system (net_common.cpp); each system's net.cpp adds
// the calls whose form differs there, declared below, and the operations whose logic differs
// (accept and datagram receive).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace noru::platform::detail {

#ifdef _WIN32
using Sock = SOCKET;
// Winsock raises no signal on a broken connection.
constexpr int kSendFlags = 0;
#else
using Sock = int;
// A peer that went away gives EPIPE instead of killing the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// The objects keep their socket as intptr_t; INVALID_SOCKET and -1 both read as this.
constexpr intptr_t kNoFd = -1;

inline Sock sock(intptr_t fd) {
    return static_cast<Sock>(fd);
}

// The fd is read by a thread blocked in accept/recv while another may close the object.
inline intptr_t load_fd(const intptr_t& fd) {
    return __atomic_load_n(&fd, __ATOMIC_ACQUIRE);
}
inline intptr_t take_fd(intptr_t& fd) {
    return __atomic_exchange_n(&fd, kNoFd, __ATOMIC_ACQ_REL);
}

// Shared helpers (net_common.cpp).
void set_err(std::string* err, const std::string& what);
// "what: <the system's text for code>".
void set_code_err(std::string* err, const std::string& what, int code);
// "" and "0.0.0.0" mean any local address; otherwise a dotted address or a host name.
bool resolve(const std::string& host, uint16_t port, sockaddr_in* out, std::string* err);
std::string addr_text(const sockaddr_in& a);

// Given by each system's net.cpp.
void start_sockets();  // once per process where the system asks for it (Winsock)
// An IPv4 socket that no child process inherits; kNoFd on failure (last_error() says why).
intptr_t new_socket(int type, int protocol);
// Makes a reader or accept blocked on `s` in another thread return (with 0 or an error).
void wake_blocked(Sock s);
void close_socket(Sock s);
int last_error();  // of the last socket call on this thread
std::string error_text(int code);
std::string resolve_error_text(int getaddrinfo_code);
bool interrupted(int code);  // the call is simply made again
// The system's error numbers of a connection that ended (reset, aborted, broken, gone).
const std::vector<int>& normal_close_codes();
bool timed_out(int code);  // a receive or send limit ran out
bool set_blocking(Sock s, bool blocking);
// SO_RCVTIMEO / SO_SNDTIMEO in the system's unit; 0 = no limit.
bool set_timeout_opt(Sock s, int opt, int ms);
// > 0 readable (or shut down: the read that follows returns at once), 0 timeout, < 0 error;
// timeout_ms < 0 waits for ever.
int wait_readable(Sock s, int timeout_ms);
// After a non-blocking connect() failed with `code`: true when the connection is made within
// timeout_ms (<= 0: no limit); otherwise false with the reason in err.
bool finish_connect(Sock s, int code, int timeout_ms, std::string* err);
// Applies what "reuse the address" means for a TCP listener on this system.
void set_tcp_reuse(Sock s, bool reuse);
// Keepalive and the limit on unacknowledged data (TcpSocket::set_dead_peer_detection).
bool set_dead_peer_options(Sock s, int idle_s, int interval_s, int count, int user_timeout_ms);

}  // namespace noru::platform::detail
