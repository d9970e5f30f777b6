#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <unordered_set>

#include "win_text.h"

namespace noru::platform {

namespace {

constexpr intptr_t kInvalid = -1;

// Values of the Windows SDK that the mingw-w64 headers lack.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

SOCKET sock(intptr_t fd) {
    return static_cast<SOCKET>(fd);
}

void ensure_wsa() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void set_wsa_err(std::string* err, const std::string& what, int code = WSAGetLastError()) {
    win::set_err(err, what, static_cast<DWORD>(code));
}

// Sockets are kernel handles on Windows; keep them out of every child process.
SOCKET new_socket(int type, int proto) {
    ensure_wsa();
    SOCKET s = ::socket(AF_INET, type, proto);
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

bool resolve(const std::string& host, uint16_t port, sockaddr_in* out, std::string* err) {
    ensure_wsa();
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (host.empty() || host == "0.0.0.0") {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        set_wsa_err(err, "resolve " + host, rc);
        return false;
    }
    out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

std::string addr_text(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return buf;
}

bool sock_name(intptr_t fd, bool peer, sockaddr_in* out) {
    if (fd == kInvalid) return false;
    int len = sizeof *out;
    int rc = peer ? getpeername(sock(fd), reinterpret_cast<sockaddr*>(out), &len)
                  : getsockname(sock(fd), reinterpret_cast<sockaddr*>(out), &len);
    return rc == 0;
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long nb = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nb) == 0;
}

bool set_timeout_opt(intptr_t fd, int opt, int ms) {
    if (fd == kInvalid) return false;
    DWORD v = ms > 0 ? static_cast<DWORD>(ms) : 0;
    return setsockopt(sock(fd), SOL_SOCKET, opt, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

// Sockets that shutdown() was called on. A select() in another thread is not reliably
// woken by a local shutdown on Windows, so waits run in short slices and look here.
std::mutex g_shut_mutex;
std::unordered_set<SOCKET> g_shut;

void mark_shut(SOCKET s, bool on) {
    std::lock_guard<std::mutex> lock(g_shut_mutex);
    if (on) {
        g_shut.insert(s);
    } else {
        g_shut.erase(s);
    }
}

bool is_shut(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_shut_mutex);
    return g_shut.count(s) != 0;
}

// select() on one socket; timeout_ms < 0 waits for ever. 1 ready (or shut down: the call
// that follows fails at once), 0 timeout, -1 error.
int wait_one(SOCKET s, bool for_read, int timeout_ms) {
    constexpr int kSliceMs = 100;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (is_shut(s)) return 1;
        int slice = kSliceMs;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
            // A spent (or zero) timeout still looks once: wait_readable(0) is a poll.
            if (left < slice) slice = left > 0 ? static_cast<int>(left) : 0;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{slice / 1000, (slice % 1000) * 1000};
        int rc = select(0, for_read ? &set : nullptr, for_read ? nullptr : &set, nullptr, &tv);
        if (rc == SOCKET_ERROR) return -1;
        if (rc > 0) return 1;
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= until) return 0;
    }
}

}  // namespace

// ---- TcpSocket ----

TcpSocket::TcpSocket() : fd_(kInvalid) {}
TcpSocket::TcpSocket(intptr_t fd) : fd_(fd) {}
TcpSocket::~TcpSocket() {
    close();
}
TcpSocket::TcpSocket(TcpSocket&& o) noexcept : fd_(o.fd_) {
    o.fd_ = kInvalid;
}
TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = kInvalid;
    }
    return *this;
}

TcpSocket TcpSocket::connect(const std::string& host, uint16_t port, int timeout_ms,
                             std::string* err, const std::string& local_address) {
    sockaddr_in to;
    if (!resolve(host, port, &to, err)) return TcpSocket();
    SOCKET s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        set_wsa_err(err, "socket");
        return TcpSocket();
    }
    TcpSocket out(static_cast<intptr_t>(s));
    if (!local_address.empty()) {
        sockaddr_in from;
        if (!resolve(local_address, 0, &from, err)) return TcpSocket();
        if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            set_wsa_err(err, "bind " + local_address);
            return TcpSocket();
        }
    }
    set_blocking(s, false);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            set_wsa_err(err, "connect", e);
            return TcpSocket();
        }
        // A refused or failed connect shows up in the exception set on Windows.
        fd_set wset, eset;
        FD_ZERO(&wset);
        FD_ZERO(&eset);
        FD_SET(s, &wset);
        FD_SET(s, &eset);
        int t = timeout_ms < 0 ? 0 : timeout_ms;
        timeval tv{t / 1000, (t % 1000) * 1000};
        int rc = select(0, nullptr, &wset, &eset, timeout_ms < 0 ? nullptr : &tv);
        if (rc == 0) {
            set_wsa_err(err, "connect", WSAETIMEDOUT);
            return TcpSocket();
        }
        if (rc == SOCKET_ERROR) {
            set_wsa_err(err, "connect");
            return TcpSocket();
        }
        int so_err = 0;
        int len = sizeof so_err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_err), &len);
        if (FD_ISSET(s, &eset) || so_err != 0) {
            set_wsa_err(err, "connect", so_err ? so_err : WSAECONNREFUSED);
            return TcpSocket();
        }
    }
    set_blocking(s, true);
    return out;
}

bool TcpSocket::valid() const {
    return fd_ != kInvalid;
}

long TcpSocket::recv_some(void* buf, size_t len, std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return -1;
    }
    int want = len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
    int n = ::recv(sock(fd_), static_cast<char*>(buf), want, 0);
    if (n >= 0) return n;
    int e = WSAGetLastError();
    if (e == WSAETIMEDOUT || e == WSAEWOULDBLOCK) {
        if (err) *err = "timeout";
        return -2;
    }
    set_wsa_err(err, "recv", e);
    return -1;
}

bool TcpSocket::recv_exact(void* buf, size_t len, std::string* err) {
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        long n = recv_some(p, len, err);
        if (n <= 0) {
            if (n == 0 && err) *err = "connection closed";
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::send_all(const void* data, size_t len, std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        int chunk = len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
        int n = ::send(sock(fd_), p, chunk, 0);
        if (n == SOCKET_ERROR) {
            set_wsa_err(err, "send");
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool TcpSocket::set_recv_timeout(int ms) {
    return set_timeout_opt(fd_, SO_RCVTIMEO, ms);
}
bool TcpSocket::set_send_timeout(int ms) {
    return set_timeout_opt(fd_, SO_SNDTIMEO, ms);
}

bool TcpSocket::set_nodelay(bool on) {
    if (fd_ == kInvalid) return false;
    BOOL v = on ? TRUE : FALSE;
    return setsockopt(sock(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v),
                      sizeof v) == 0;
}

bool TcpSocket::set_dead_peer_detection(int idle_s, int interval_s, int count,
                                        int user_timeout_ms) {
    if (fd_ == kInvalid) return false;
    SOCKET s = sock(fd_);
    BOOL on = TRUE;
    bool ok =
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
    tcp_keepalive ka{};
    ka.onoff = 1;
    ka.keepalivetime = static_cast<ULONG>(idle_s > 0 ? idle_s : 1) * 1000;
    ka.keepaliveinterval = static_cast<ULONG>(interval_s > 0 ? interval_s : 1) * 1000;
    DWORD ret = 0;
    ok = WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &ret, nullptr, nullptr) == 0 &&
         ok;
    // The probe count is settable from Windows 10 1703 on; older systems send 10 probes.
    DWORD probes = static_cast<DWORD>(count > 0 ? count : 1);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    // TCP_MAXRT counts whole seconds.
    DWORD maxrt = static_cast<DWORD>(user_timeout_ms <= 0 ? 0 : (user_timeout_ms + 999) / 1000);
    if (maxrt > 0) {
        ok = setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxrt),
                        sizeof maxrt) == 0 &&
             ok;
    }
    return ok;
}

bool TcpSocket::wait_readable(int timeout_ms) {
    if (fd_ == kInvalid) return false;
    return wait_one(sock(fd_), true, timeout_ms) == 1;
}

void TcpSocket::shutdown() {
    if (fd_ == kInvalid) return;
    mark_shut(sock(fd_), true);
    ::shutdown(sock(fd_), SD_BOTH);
    // Unlike POSIX, shutdown alone does not finish a recv blocked in another thread;
    // cancelling the socket's pending I/O does (the recv then fails and reports -1).
    CancelIoEx(reinterpret_cast<HANDLE>(sock(fd_)), nullptr);
}

void TcpSocket::close() {
    if (fd_ == kInvalid) return;
    mark_shut(sock(fd_), false);
    closesocket(sock(fd_));
    fd_ = kInvalid;
}

std::string TcpSocket::peer_address() const {
    sockaddr_in a;
    return sock_name(fd_, true, &a) ? addr_text(a) : std::string();
}
uint16_t TcpSocket::peer_port() const {
    sockaddr_in a;
    return sock_name(fd_, true, &a) ? ntohs(a.sin_port) : 0;
}
std::string TcpSocket::local_address() const {
    sockaddr_in a;
    return sock_name(fd_, false, &a) ? addr_text(a) : std::string();
}
uint16_t TcpSocket::local_port() const {
    sockaddr_in a;
    return sock_name(fd_, false, &a) ? ntohs(a.sin_port) : 0;
}
intptr_t TcpSocket::native() const {
    return fd_;
}

// ---- TcpListener ----

TcpListener::TcpListener() : fd_(kInvalid) {}
TcpListener::~TcpListener() {
    close();
}
TcpListener::TcpListener(TcpListener&& o) noexcept : fd_(o.fd_) {
    o.fd_ = kInvalid;
}
TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = kInvalid;
    }
    return *this;
}

namespace {

// SO_REUSEADDR on a Windows TCP socket lets it bind to a port that another socket is
// actively using, which is not what "reuse" means elsewhere (rebinding over TIME_WAIT).
// Windows already allows that rebinding by default, so the reuse request sets nothing;
// SO_EXCLUSIVEADDRUSE stays off as well.
SOCKET bound_tcp(const std::string& address, uint16_t port, std::string* err) {
    sockaddr_in at;
    if (!resolve(address, port, &at, err)) return INVALID_SOCKET;
    SOCKET s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        set_wsa_err(err, "socket");
        return INVALID_SOCKET;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        set_wsa_err(err, "bind " + address + ":" + std::to_string(port));
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

TcpListener TcpListener::listen(const std::string& address, uint16_t port, int backlog,
                                bool /*reuse*/, std::string* err) {
    TcpListener l;
    SOCKET s = bound_tcp(address, port, err);
    if (s == INVALID_SOCKET) return l;
    if (::listen(s, backlog > 0 ? backlog : SOMAXCONN) != 0) {
        set_wsa_err(err, "listen");
        closesocket(s);
        return l;
    }
    l.fd_ = static_cast<intptr_t>(s);
    return l;
}

bool TcpListener::valid() const {
    return fd_ != kInvalid;
}

uint16_t TcpListener::port() const {
    sockaddr_in a;
    return sock_name(fd_, false, &a) ? ntohs(a.sin_port) : 0;
}

TcpSocket TcpListener::accept(int timeout_ms, std::string* err) {
    intptr_t fd = fd_;
    if (fd == kInvalid) {
        if (err) *err = "listener closed";
        return TcpSocket();
    }
    // close() from another thread makes select return; the accept then fails.
    int rc = wait_one(sock(fd), true, timeout_ms);
    if (rc <= 0) {
        if (rc == 0) {
            if (err) *err = "timeout";
        } else {
            set_wsa_err(err, "accept");
        }
        return TcpSocket();
    }
    SOCKET c = ::accept(sock(fd), nullptr, nullptr);
    if (c == INVALID_SOCKET) {
        set_wsa_err(err, "accept");
        return TcpSocket();
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    set_blocking(c, true);
    return TcpSocket(static_cast<intptr_t>(c));
}

void TcpListener::close() {
    if (fd_ == kInvalid) return;
    SOCKET s = sock(fd_);
    fd_ = kInvalid;
    // Cancels an accept blocked in another thread; closing wakes its select.
    CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    closesocket(s);
}

bool tcp_port_bindable(uint16_t port) {
    SOCKET s = bound_tcp("0.0.0.0", port, nullptr);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

// ---- UdpSocket ----

UdpSocket::UdpSocket() : fd_(kInvalid) {}
UdpSocket::~UdpSocket() {
    close();
}
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) {
    o.fd_ = kInvalid;
}
UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = kInvalid;
    }
    return *this;
}

UdpSocket UdpSocket::open(std::string* err) {
    UdpSocket u;
    SOCKET s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        set_wsa_err(err, "socket");
        return u;
    }
    // Without this an ICMP port-unreachable from an earlier send_to makes the next recvfrom
    // fail with WSAECONNRESET, which no other system does for UDP.
    BOOL off = FALSE;
    DWORD ret = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &ret, nullptr, nullptr);
    u.fd_ = static_cast<intptr_t>(s);
    return u;
}

bool UdpSocket::valid() const {
    return fd_ != kInvalid;
}

namespace {

bool set_int_opt(intptr_t fd, int level, int opt, int value, std::string* err, const char* what) {
    if (fd == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    if (setsockopt(sock(fd), level, opt, reinterpret_cast<const char*>(&value), sizeof value) !=
        0) {
        set_wsa_err(err, what);
        return false;
    }
    return true;
}

bool parse_v4(const std::string& text, in_addr* out, std::string* err) {
    if (text.empty()) {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, text.c_str(), out) == 1) return true;
    if (err) *err = "bad IPv4 address: " + text;
    return false;
}

}  // namespace

bool UdpSocket::set_broadcast(bool on, std::string* err) {
    return set_int_opt(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, err, "SO_BROADCAST");
}

// For UDP the Windows meaning is the wanted one: several receivers of one multicast port.
bool UdpSocket::set_reuse_address(bool on, std::string* err) {
    return set_int_opt(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, err, "SO_REUSEADDR");
}

bool UdpSocket::bind(const std::string& address, uint16_t port, std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    sockaddr_in at;
    if (!resolve(address, port, &at, err)) return false;
    if (::bind(sock(fd_), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        set_wsa_err(err, "bind " + address + ":" + std::to_string(port));
        return false;
    }
    return true;
}

bool UdpSocket::join_group(const std::string& group, const std::string& iface, std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    ip_mreq m{};
    if (!parse_v4(group, &m.imr_multiaddr, err) || !parse_v4(iface, &m.imr_interface, err))
        return false;
    if (setsockopt(sock(fd_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                   sizeof m) != 0) {
        set_wsa_err(err, "IP_ADD_MEMBERSHIP " + group);
        return false;
    }
    return true;
}

bool UdpSocket::leave_group(const std::string& group, const std::string& iface) {
    if (fd_ == kInvalid) return false;
    ip_mreq m{};
    if (!parse_v4(group, &m.imr_multiaddr, nullptr) || !parse_v4(iface, &m.imr_interface, nullptr))
        return false;
    return setsockopt(sock(fd_), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                      sizeof m) == 0;
}

bool UdpSocket::set_multicast_ttl(int ttl, std::string* err) {
    return set_int_opt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, ttl, err, "IP_MULTICAST_TTL");
}

bool UdpSocket::set_multicast_loop(bool on, std::string* err) {
    return set_int_opt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0, err, "IP_MULTICAST_LOOP");
}

bool UdpSocket::set_multicast_interface(const std::string& iface, std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    in_addr a;
    if (!parse_v4(iface, &a, err)) return false;
    if (setsockopt(sock(fd_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a),
                   sizeof a) != 0) {
        set_wsa_err(err, "IP_MULTICAST_IF " + iface);
        return false;
    }
    return true;
}

bool UdpSocket::send_to(const std::string& address, uint16_t port, const void* data, size_t len,
                        std::string* err) {
    if (fd_ == kInvalid) {
        if (err) *err = "socket closed";
        return false;
    }
    sockaddr_in to;
    if (!resolve(address, port, &to, err)) return false;
    int n = ::sendto(sock(fd_), static_cast<const char*>(data), static_cast<int>(len), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n == SOCKET_ERROR) {
        set_wsa_err(err, "sendto " + address);
        return false;
    }
    return true;
}

long UdpSocket::recv_from(void* buf, size_t len, int timeout_ms, std::string* from_address,
                          uint16_t* from_port, std::string* err) {
    intptr_t fd = fd_;
    if (fd == kInvalid) {
        if (err) *err = "socket closed";
        return -1;
    }
    int rc = wait_one(sock(fd), true, timeout_ms);
    if (rc == 0) {
        if (err) *err = "timeout";
        return -2;
    }
    if (rc < 0 || is_shut(sock(fd))) {
        if (rc < 0) {
            set_wsa_err(err, "recvfrom");
        } else if (err) {
            *err = "socket shut down";
        }
        return -1;
    }
    sockaddr_in from{};
    int flen = sizeof from;
    int n = ::recvfrom(sock(fd), static_cast<char*>(buf), static_cast<int>(len), 0,
                       reinterpret_cast<sockaddr*>(&from), &flen);
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        // A datagram larger than the buffer: Windows fills the buffer and reports an error.
        if (e == WSAEMSGSIZE) {
            n = static_cast<int>(len);
        } else {
            set_wsa_err(err, "recvfrom", e);
            return -1;
        }
    }
    if (from_address) *from_address = addr_text(from);
    if (from_port) *from_port = ntohs(from.sin_port);
    return n;
}

uint16_t UdpSocket::local_port() const {
    sockaddr_in a;
    return sock_name(fd_, false, &a) ? ntohs(a.sin_port) : 0;
}

void UdpSocket::shutdown() {
    if (fd_ == kInvalid) return;
    mark_shut(sock(fd_), true);
    ::shutdown(sock(fd_), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(sock(fd_)), nullptr);
}

void UdpSocket::close() {
    if (fd_ == kInvalid) return;
    SOCKET s = sock(fd_);
    fd_ = kInvalid;
    mark_shut(s, false);
    closesocket(s);
}

}  // namespace noru::platform
