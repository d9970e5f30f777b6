// The socket operations whose logic is the same on every system; the system-specific calls
// come from linux/net.cpp or windows/net.cpp through net_common.h.
#include "platform/net.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "net_common.h"

namespace noru::platform {

namespace detail {

void set_err(std::string* err, const std::string& what) {
    if (err) *err = what;
}

void set_code_err(std::string* err, const std::string& what, int code) {
    if (err) *err = what + ": " + error_text(code);
}

bool resolve(const std::string& host, uint16_t port, sockaddr_in* out, std::string* err) {
    start_sockets();
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (host.empty()) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (::inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        set_err(err, "cannot resolve " + host + ": " + resolve_error_text(rc));
        if (res) ::freeaddrinfo(res);
        return false;
    }
    out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

std::string addr_text(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return buf;
}

}  // namespace detail

using namespace detail;

bool resolve_ipv4(const std::string& host, std::string* address, std::string* err) {
    if (host.empty()) {
        set_err(err, "no host");
        return false;
    }
    sockaddr_in a{};
    if (!resolve(host, 0, &a, err)) return false;
    *address = addr_text(a);
    return true;
}

namespace {

// Socket calls take an int length on Windows; longer buffers go in several calls.
int io_len(size_t len) {
    return static_cast<int>(std::min<size_t>(len, INT_MAX));
}

bool sock_name(intptr_t fd, bool peer, sockaddr_in* a) {
    if (fd == kNoFd) return false;
    socklen_t len = sizeof *a;
    auto* sa = reinterpret_cast<sockaddr*>(a);
    return (peer ? ::getpeername(sock(fd), sa, &len) : ::getsockname(sock(fd), sa, &len)) == 0;
}

std::string name_text(intptr_t fd, bool peer) {
    sockaddr_in a{};
    return sock_name(fd, peer, &a) ? addr_text(a) : std::string();
}

uint16_t name_port(intptr_t fd, bool peer) {
    sockaddr_in a{};
    return sock_name(fd, peer, &a) ? ntohs(a.sin_port) : 0;
}

bool set_int_opt(intptr_t fd, int level, int opt, int v, const char* what, std::string* err) {
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    if (::setsockopt(sock(fd), level, opt, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
        set_code_err(err, what, last_error());
        return false;
    }
    return true;
}

// An IPv4 address in dotted form; "" is any interface.
bool parse_v4(const std::string& text, in_addr* out, const char* what, std::string* err) {
    if (text.empty()) {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (::inet_pton(AF_INET, text.c_str(), out) == 1) return true;
    set_err(err, std::string("bad ") + what + " address " + text);
    return false;
}

bool mcast_membership(intptr_t fd, bool join, const std::string& group, const std::string& iface,
                      std::string* err) {
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    ip_mreq m{};
    if (group.empty()) {
        set_err(err, "bad group address");
        return false;
    }
    if (!parse_v4(group, &m.imr_multiaddr, "group", err) ||
        !parse_v4(iface, &m.imr_interface, "interface", err))
        return false;
    const int opt = join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
    if (::setsockopt(sock(fd), IPPROTO_IP, opt, reinterpret_cast<const char*>(&m), sizeof m) != 0) {
        set_code_err(err, (join ? "join group " : "leave group ") + group, last_error());
        return false;
    }
    return true;
}

// A TCP socket bound to address:port, or kNoFd.
intptr_t bound_tcp(const std::string& address, uint16_t port, bool reuse, std::string* err) {
    sockaddr_in at{};
    if (!resolve(address, port, &at, err)) return kNoFd;
    intptr_t fd = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (fd == kNoFd) {
        set_code_err(err, "socket", last_error());
        return kNoFd;
    }
    set_tcp_reuse(sock(fd), reuse);
    if (::bind(sock(fd), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        set_code_err(err, "bind " + address + ":" + std::to_string(port), last_error());
        close_socket(sock(fd));
        return kNoFd;
    }
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- TcpSocket

TcpSocket::TcpSocket() : fd_(kNoFd) {}
TcpSocket::TcpSocket(intptr_t fd) : fd_(fd) {}
TcpSocket::~TcpSocket() {
    close();
}
TcpSocket::TcpSocket(TcpSocket&& o) noexcept : fd_(take_fd(o.fd_)) {}
TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = take_fd(o.fd_);
    }
    return *this;
}

TcpSocket TcpSocket::connect(const std::string& host, uint16_t port, int timeout_ms,
                             std::string* err, const std::string& local_address, uint32_t fw_mark) {
    sockaddr_in to{};
    if (!resolve(host, port, &to, err)) return TcpSocket();
    TcpSocket s(new_socket(SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) {
        set_code_err(err, "socket", last_error());
        return TcpSocket();
    }
    const Sock fd = sock(s.fd_);
    if (fw_mark != 0) set_mark(fd, fw_mark);
    if (!local_address.empty()) {
        sockaddr_in from{};
        if (!resolve(local_address, 0, &from, err)) return TcpSocket();
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            set_code_err(err, "bind " + local_address, last_error());
            return TcpSocket();
        }
    }
    // Non-blocking only for the connect itself, so that it can have a limit.
    if (!set_blocking(fd, false)) {
        set_code_err(err, "non-blocking mode", last_error());
        return TcpSocket();
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        !finish_connect(fd, last_error(), timeout_ms, err))
        return TcpSocket();
    if (!set_blocking(fd, true)) {
        set_code_err(err, "blocking mode", last_error());
        return TcpSocket();
    }
    return s;
}

bool TcpSocket::valid() const {
    return load_fd(fd_) != kNoFd;
}

long TcpSocket::recv_some(void* buf, size_t len, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return -1;
    }
    for (;;) {
        auto n = ::recv(sock(fd), static_cast<char*>(buf), io_len(len), 0);
        if (n >= 0) return static_cast<long>(n);
        const int e = last_error();
        if (interrupted(e)) continue;
        if (timed_out(e)) {
            set_err(err, "recv: timed out");
            return -2;
        }
        set_code_err(err, "recv", e);
        return -1;
    }
}

bool TcpSocket::recv_exact(void* buf, size_t len, std::string* err) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        long n = recv_some(p, len, err);
        if (n == 0) set_err(err, "connection closed");
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::send_all(const void* data, size_t len, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    auto* p = static_cast<const char*>(data);
    while (len > 0) {
        auto n = ::send(sock(fd), p, io_len(len), kSendFlags);
        if (n < 0) {
            const int e = last_error();
            if (interrupted(e)) continue;
            if (timed_out(e)) {
                set_err(err, "send: timed out");
                return false;
            }
            set_code_err(err, "send", e);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::set_recv_timeout(int ms) {
    const intptr_t fd = load_fd(fd_);
    return fd != kNoFd && set_timeout_opt(sock(fd), SO_RCVTIMEO, ms);
}

bool TcpSocket::set_send_timeout(int ms) {
    const intptr_t fd = load_fd(fd_);
    return fd != kNoFd && set_timeout_opt(sock(fd), SO_SNDTIMEO, ms);
}

bool TcpSocket::set_nodelay(bool on) {
    return set_int_opt(load_fd(fd_), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "TCP_NODELAY", nullptr);
}

bool TcpSocket::set_dead_peer_detection(int idle_s, int interval_s, int count,
                                        int user_timeout_ms) {
    const intptr_t fd = load_fd(fd_);
    return fd != kNoFd &&
           set_dead_peer_options(sock(fd), idle_s, interval_s, count, user_timeout_ms);
}

void TcpSocket::shutdown() {
    const intptr_t fd = load_fd(fd_);
    if (fd != kNoFd) wake_blocked(sock(fd));
}

void TcpSocket::close() {
    const intptr_t fd = take_fd(fd_);
    if (fd != kNoFd) close_socket(sock(fd));
}

int wait_readable_either(TcpSocket& a, TcpSocket& b, int timeout_ms) {
    const intptr_t fa = load_fd(a.fd_), fb = load_fd(b.fd_);
    if (fa == kNoFd || fb == kNoFd) return -1;
    return detail::wait_readable_pair(sock(fa), sock(fb), timeout_ms);
}

long forward_some(TcpSocket& from, TcpSocket& to, size_t max) {
    const intptr_t fa = load_fd(from.fd_), fb = load_fd(to.fd_);
    if (fa == kNoFd || fb == kNoFd) return -1;
    const long moved = detail::splice_some(sock(fa), sock(fb), max);
    if (moved != -2) return moved;
    thread_local std::vector<char> buf;
    buf.resize(max);
    const long n = from.recv_some(buf.data(), max);
    if (n <= 0) return n == 0 ? 0 : -1;
    return to.send_all(buf.data(), static_cast<size_t>(n)) ? n : -1;
}

bool TcpSocket::wait_readable(int timeout_ms) {
    const intptr_t fd = load_fd(fd_);
    return fd != kNoFd && detail::wait_readable(sock(fd), timeout_ms) > 0;
}

std::string TcpSocket::peer_address() const {
    return name_text(load_fd(fd_), true);
}

uint16_t TcpSocket::peer_port() const {
    return name_port(load_fd(fd_), true);
}

std::string TcpSocket::local_address() const {
    return name_text(load_fd(fd_), false);
}

uint16_t TcpSocket::local_port() const {
    return name_port(load_fd(fd_), false);
}

intptr_t TcpSocket::native() const {
    return load_fd(fd_);
}

// ---------------------------------------------------------------- TcpListener

TcpListener::TcpListener() : fd_(kNoFd) {}
TcpListener::~TcpListener() {
    close();
}
TcpListener::TcpListener(TcpListener&& o) noexcept : fd_(take_fd(o.fd_)) {}
TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = take_fd(o.fd_);
    }
    return *this;
}

TcpListener TcpListener::listen(const std::string& address, uint16_t port, int backlog, bool reuse,
                                std::string* err) {
    TcpListener l;
    const intptr_t fd = bound_tcp(address, port, reuse, err);
    if (fd == kNoFd) return l;
    if (::listen(sock(fd), backlog > 0 ? backlog : SOMAXCONN) != 0) {
        set_code_err(err, "listen", last_error());
        close_socket(sock(fd));
        return l;
    }
    l.fd_ = fd;
    return l;
}

bool TcpListener::valid() const {
    return load_fd(fd_) != kNoFd;
}

uint16_t TcpListener::port() const {
    return name_port(load_fd(fd_), false);
}

void TcpListener::close() {
    const intptr_t fd = take_fd(fd_);
    if (fd == kNoFd) return;
    // Closing alone does not wake a thread waiting in accept on every system.
    wake_blocked(sock(fd));
    close_socket(sock(fd));
}

bool is_normal_close(const std::string& err) {
    // The texts this file writes for a socket that is gone on this side.
    if (err == "socket closed" || err == "connection closed") return true;
    auto ends_with = [&](const std::string& tail) {
        return err.size() >= tail.size() &&
               err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (int code : normal_close_codes())
        if (ends_with(": " + error_text(code))) return true;
    return false;
}

bool tcp_port_bindable(uint16_t port) {
    const intptr_t fd = bound_tcp("", port, true, nullptr);
    if (fd == kNoFd) return false;
    close_socket(sock(fd));
    return true;
}

// ---------------------------------------------------------------- UdpSocket

UdpSocket::UdpSocket() : fd_(kNoFd) {}
UdpSocket::~UdpSocket() {
    close();
}
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(take_fd(o.fd_)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = take_fd(o.fd_);
    }
    return *this;
}

UdpSocket UdpSocket::open(std::string* err) {
    UdpSocket s;
    s.fd_ = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s.fd_ == kNoFd) set_code_err(err, "socket", last_error());
    return s;
}

bool UdpSocket::valid() const {
    return load_fd(fd_) != kNoFd;
}

bool UdpSocket::set_broadcast(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, "SO_BROADCAST", err);
}

// For UDP every system means the wanted thing: several receivers of one (multicast) port.
bool UdpSocket::set_reuse_address(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, "SO_REUSEADDR", err);
}

bool UdpSocket::set_buffer_sizes(int bytes, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, bytes, "SO_RCVBUF", err) &&
           set_int_opt(fd, SOL_SOCKET, SO_SNDBUF, bytes, "SO_SNDBUF", err);
}

bool UdpSocket::bind(const std::string& address, uint16_t port, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    sockaddr_in a{};
    if (!resolve(address, port, &a, err)) return false;
    if (::bind(sock(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        set_code_err(err, "bind " + address + ":" + std::to_string(port), last_error());
        return false;
    }
    return true;
}

bool UdpSocket::join_group(const std::string& group, const std::string& iface, std::string* err) {
    return mcast_membership(load_fd(fd_), true, group, iface, err);
}

bool UdpSocket::leave_group(const std::string& group, const std::string& iface) {
    return mcast_membership(load_fd(fd_), false, group, iface, nullptr);
}

bool UdpSocket::set_multicast_ttl(int ttl, std::string* err) {
    return set_int_opt(load_fd(fd_), IPPROTO_IP, IP_MULTICAST_TTL, ttl, "IP_MULTICAST_TTL", err);
}

bool UdpSocket::set_multicast_loop(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, "IP_MULTICAST_LOOP",
                       err);
}

bool UdpSocket::set_multicast_interface(const std::string& iface, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    in_addr a{};
    if (!parse_v4(iface, &a, "interface", err)) return false;
    if (::setsockopt(sock(fd), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a),
                     sizeof a) != 0) {
        set_code_err(err, "IP_MULTICAST_IF " + iface, last_error());
        return false;
    }
    return true;
}

bool UdpSocket::send_to(const std::string& address, uint16_t port, const void* data, size_t len,
                        std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return false;
    }
    if (address.empty()) {
        set_err(err, "no destination address");
        return false;
    }
    sockaddr_in to{};
    if (!resolve(address, port, &to, err)) return false;
    for (;;) {
        auto n = ::sendto(sock(fd), static_cast<const char*>(data), io_len(len), kSendFlags,
                          reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n >= 0) return true;
        const int e = last_error();
        if (interrupted(e)) continue;
        set_code_err(err, "sendto " + address, e);
        return false;
    }
}

uint16_t UdpSocket::local_port() const {
    return name_port(load_fd(fd_), false);
}

void UdpSocket::shutdown() {
    const intptr_t fd = load_fd(fd_);
    if (fd != kNoFd) wake_blocked(sock(fd));
}

void UdpSocket::close() {
    const intptr_t fd = take_fd(fd_);
    if (fd == kNoFd) return;
    wake_blocked(sock(fd));
    close_socket(sock(fd));
}

}  // namespace noru::platform
