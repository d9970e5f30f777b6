#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace noru::platform {

namespace {

constexpr intptr_t kNoFd = -1;

void set_err(std::string* err, const std::string& what) {
    if (err) *err = what;
}

void set_errno_err(std::string* err, const char* what, int e) {
    if (err) *err = std::string(what) + ": " + std::strerror(e);
}

// The fd is read by a thread blocked in accept/recv while another may close the object.
intptr_t load_fd(const intptr_t& fd) {
    return __atomic_load_n(&fd, __ATOMIC_ACQUIRE);
}
intptr_t take_fd(intptr_t& fd) {
    return __atomic_exchange_n(&fd, kNoFd, __ATOMIC_ACQ_REL);
}

// "" and "0.0.0.0" mean any local address; otherwise a dotted address or a host name.
bool resolve(const std::string& host, uint16_t port, sockaddr_in* out, std::string* err) {
    std::memset(out, 0, sizeof *out);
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
        set_err(err, "cannot resolve " + host + ": " + ::gai_strerror(rc));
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

bool set_blocking(int fd, bool blocking) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return false;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, fl) == 0;
}

bool set_timeout_opt(int fd, int opt, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) == 0;
}

// poll() that survives signals; timeout_ms < 0 waits for ever. Returns revents, 0 on timeout,
// -1 on error.
int poll_one(int fd, short events, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc > 0) return p.revents;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool local_name(int fd, sockaddr_in* a) {
    socklen_t len = sizeof *a;
    return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(a), &len) == 0;
}

bool peer_name(int fd, sockaddr_in* a) {
    socklen_t len = sizeof *a;
    return fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(a), &len) == 0;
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
                             std::string* err, const std::string& local_address) {
    sockaddr_in to{};
    if (!resolve(host, port, &to, err)) return TcpSocket();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_errno_err(err, "socket", errno);
        return TcpSocket();
    }
    TcpSocket s(fd);
    if (!local_address.empty()) {
        sockaddr_in from{};
        if (!resolve(local_address, 0, &from, err)) return TcpSocket();
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            set_errno_err(err, "bind", errno);
            return TcpSocket();
        }
    }
    if (!set_blocking(fd, false)) {
        set_errno_err(err, "fcntl", errno);
        return TcpSocket();
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        set_errno_err(err, "connect", errno);
        return TcpSocket();
    }
    if (rc != 0) {
        int ev = poll_one(fd, POLLOUT, timeout_ms > 0 ? timeout_ms : -1);
        if (ev == 0) {
            set_err(err, "connect: timed out");
            return TcpSocket();
        }
        if (ev < 0) {
            set_errno_err(err, "poll", errno);
            return TcpSocket();
        }
        int so_err = 0;
        socklen_t len = sizeof so_err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_err, &len) != 0) so_err = errno;
        if (so_err != 0) {
            set_errno_err(err, "connect", so_err);
            return TcpSocket();
        }
    }
    if (!set_blocking(fd, true)) {
        set_errno_err(err, "fcntl", errno);
        return TcpSocket();
    }
    return s;
}

bool TcpSocket::valid() const {
    return load_fd(fd_) >= 0;
}

long TcpSocket::recv_some(void* buf, size_t len, std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd, buf, len, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            set_err(err, "recv: timed out");
            return -2;
        }
        set_errno_err(err, "recv", errno);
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
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    auto* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                set_err(err, "send: timed out");
                return false;
            }
            set_errno_err(err, "send", errno);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::set_recv_timeout(int ms) {
    int fd = static_cast<int>(load_fd(fd_));
    return fd >= 0 && set_timeout_opt(fd, SO_RCVTIMEO, ms);
}

bool TcpSocket::set_send_timeout(int ms) {
    int fd = static_cast<int>(load_fd(fd_));
    return fd >= 0 && set_timeout_opt(fd, SO_SNDTIMEO, ms);
}

bool TcpSocket::set_nodelay(bool on) {
    int fd = static_cast<int>(load_fd(fd_));
    int v = on ? 1 : 0;
    return fd >= 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool TcpSocket::set_dead_peer_detection(int idle_s, int interval_s, int count,
                                        int user_timeout_ms) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) return false;
    int on = 1;
    unsigned timeout = static_cast<unsigned>(user_timeout_ms < 0 ? 0 : user_timeout_ms);
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) == 0 && ok;
    return ok;
}

bool TcpSocket::wait_readable(int timeout_ms) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) return false;
    return poll_one(fd, POLLIN, timeout_ms) > 0;
}

void TcpSocket::shutdown() {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpSocket::close() {
    int fd = static_cast<int>(take_fd(fd_));
    if (fd >= 0) ::close(fd);
}

std::string TcpSocket::peer_address() const {
    sockaddr_in a{};
    return peer_name(static_cast<int>(load_fd(fd_)), &a) ? addr_text(a) : std::string();
}

uint16_t TcpSocket::peer_port() const {
    sockaddr_in a{};
    return peer_name(static_cast<int>(load_fd(fd_)), &a) ? ntohs(a.sin_port) : 0;
}

std::string TcpSocket::local_address() const {
    sockaddr_in a{};
    return local_name(static_cast<int>(load_fd(fd_)), &a) ? addr_text(a) : std::string();
}

uint16_t TcpSocket::local_port() const {
    sockaddr_in a{};
    return local_name(static_cast<int>(load_fd(fd_)), &a) ? ntohs(a.sin_port) : 0;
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
    sockaddr_in a{};
    if (!resolve(address == "0.0.0.0" ? std::string() : address, port, &a, err)) return l;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_errno_err(err, "socket", errno);
        return l;
    }
    if (reuse) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        set_errno_err(err, "bind", errno);
        ::close(fd);
        return l;
    }
    if (::listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
        set_errno_err(err, "listen", errno);
        ::close(fd);
        return l;
    }
    l.fd_ = fd;
    return l;
}

bool TcpListener::valid() const {
    return load_fd(fd_) >= 0;
}

uint16_t TcpListener::port() const {
    sockaddr_in a{};
    return local_name(static_cast<int>(load_fd(fd_)), &a) ? ntohs(a.sin_port) : 0;
}

TcpSocket TcpListener::accept(int timeout_ms, std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "listener closed");
        return TcpSocket();
    }
    // Waits in short slices: close() from another thread may free the descriptor number and
    // a new socket may take it, so the listener is checked again after every slice.
    constexpr int kSliceMs = 200;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int slice = kSliceMs;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            slice = static_cast<int>(std::max<long long>(0, std::min<long long>(left, kSliceMs)));
        }
        int ev = poll_one(fd, POLLIN, slice);
        if (load_fd(fd_) != fd) {
            set_err(err, "listener closed");
            return TcpSocket();
        }
        if (ev == 0) {
            if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
                set_err(err, "accept: timed out");
                return TcpSocket();
            }
            continue;
        }
        if (ev < 0) {
            set_errno_err(err, "poll", errno);
            return TcpSocket();
        }
        if (load_fd(fd_) < 0 || (ev & (POLLHUP | POLLERR | POLLNVAL))) {
            set_err(err, "listener closed");
            return TcpSocket();
        }
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return TcpSocket(c);
        // The client may have given up between poll and accept: wait for the next one.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        set_errno_err(err, "accept", errno);
        return TcpSocket();
    }
}

void TcpListener::close() {
    int fd = static_cast<int>(take_fd(fd_));
    if (fd < 0) return;
    // shutdown() wakes a thread blocked in poll/accept on this fd; close() alone does not.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

bool tcp_port_bindable(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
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
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_errno_err(err, "socket", errno);
        return s;
    }
    s.fd_ = fd;
    return s;
}

bool UdpSocket::valid() const {
    return load_fd(fd_) >= 0;
}

namespace {

bool set_int_opt(intptr_t fd, int level, int opt, int v, const char* what, std::string* err) {
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    if (::setsockopt(static_cast<int>(fd), level, opt, &v, sizeof v) != 0) {
        set_errno_err(err, what, errno);
        return false;
    }
    return true;
}

bool mcast_membership(intptr_t fd, int opt, const std::string& group, const std::string& iface,
                      std::string* err) {
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    ip_mreq m{};
    if (::inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1) {
        set_err(err, "bad group address " + group);
        return false;
    }
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!iface.empty() && ::inet_pton(AF_INET, iface.c_str(), &m.imr_interface) != 1) {
        set_err(err, "bad interface address " + iface);
        return false;
    }
    if (::setsockopt(static_cast<int>(fd), IPPROTO_IP, opt, &m, sizeof m) != 0) {
        set_errno_err(err, opt == IP_ADD_MEMBERSHIP ? "join group" : "leave group", errno);
        return false;
    }
    return true;
}

}  // namespace

bool UdpSocket::set_broadcast(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, "SO_BROADCAST", err);
}

bool UdpSocket::set_reuse_address(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, "SO_REUSEADDR", err);
}

bool UdpSocket::bind(const std::string& address, uint16_t port, std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    sockaddr_in a{};
    if (!resolve(address == "0.0.0.0" ? std::string() : address, port, &a, err)) return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        set_errno_err(err, "bind", errno);
        return false;
    }
    return true;
}

bool UdpSocket::join_group(const std::string& group, const std::string& iface, std::string* err) {
    return mcast_membership(load_fd(fd_), IP_ADD_MEMBERSHIP, group, iface, err);
}

bool UdpSocket::leave_group(const std::string& group, const std::string& iface) {
    return mcast_membership(load_fd(fd_), IP_DROP_MEMBERSHIP, group, iface, nullptr);
}

bool UdpSocket::set_multicast_ttl(int ttl, std::string* err) {
    return set_int_opt(load_fd(fd_), IPPROTO_IP, IP_MULTICAST_TTL, ttl, "IP_MULTICAST_TTL", err);
}

bool UdpSocket::set_multicast_loop(bool on, std::string* err) {
    return set_int_opt(load_fd(fd_), IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, "IP_MULTICAST_LOOP",
                       err);
}

bool UdpSocket::set_multicast_interface(const std::string& iface, std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    if (!iface.empty() && ::inet_pton(AF_INET, iface.c_str(), &a) != 1) {
        set_err(err, "bad interface address " + iface);
        return false;
    }
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) {
        set_errno_err(err, "IP_MULTICAST_IF", errno);
        return false;
    }
    return true;
}

bool UdpSocket::send_to(const std::string& address, uint16_t port, const void* data, size_t len,
                        std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return false;
    }
    sockaddr_in to{};
    if (address.empty() || !resolve(address, port, &to, err)) {
        if (address.empty()) set_err(err, "no destination address");
        return false;
    }
    for (;;) {
        ssize_t n =
            ::sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        set_errno_err(err, "sendto", errno);
        return false;
    }
}

long UdpSocket::recv_from(void* buf, size_t len, int timeout_ms, std::string* from_address,
                          uint16_t* from_port, std::string* err) {
    int fd = static_cast<int>(load_fd(fd_));
    if (fd < 0) {
        set_err(err, "socket closed");
        return -1;
    }
    for (;;) {
        int ev = poll_one(fd, POLLIN, timeout_ms);
        if (ev == 0) {
            set_err(err, "recv: timed out");
            return -2;
        }
        if (ev < 0) {
            set_errno_err(err, "poll", errno);
            return -1;
        }
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n =
            ::recvfrom(fd, buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) {
            // Another reader took the datagram, or an ICMP error was queued: keep waiting.
            const bool again = errno == EAGAIN || errno == EWOULDBLOCK;
            if (again && (ev & (POLLHUP | POLLERR | POLLNVAL))) {
                // Shut down from another thread: nothing more will come.
                set_err(err, "socket shut down");
                return -1;
            }
            if (errno == EINTR || again || errno == ECONNREFUSED) continue;
            set_errno_err(err, "recvfrom", errno);
            return -1;
        }
        if (n == 0 && flen == 0) {
            // No sender: the socket was shut down.
            set_err(err, "socket shut down");
            return -1;
        }
        if (from_address) *from_address = addr_text(from);
        if (from_port) *from_port = ntohs(from.sin_port);
        return static_cast<long>(n);
    }
}

uint16_t UdpSocket::local_port() const {
    sockaddr_in a{};
    return local_name(static_cast<int>(load_fd(fd_)), &a) ? ntohs(a.sin_port) : 0;
}

void UdpSocket::shutdown() {
    int fd = static_cast<int>(load_fd(fd_));
    // On an unconnected datagram socket this reports ENOTCONN but still wakes a blocked reader.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void UdpSocket::close() {
    int fd = static_cast<int>(take_fd(fd_));
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace noru::platform
