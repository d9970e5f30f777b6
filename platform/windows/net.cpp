// What only Windows does for the sockets; the rest is in net_common.cpp.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <unordered_set>

#include "../net_common.h"
#include "win_text.h"

namespace noru::platform {

namespace detail {

namespace {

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

// select() for reading on one socket; timeout_ms < 0 waits for ever. 1 ready (or shut down:
// the call that follows fails at once), 0 timeout, -1 error.
int wait_one(SOCKET s, int timeout_ms) {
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
        int rc = select(0, &set, nullptr, nullptr, &tv);
        if (rc == SOCKET_ERROR) return -1;
        if (rc > 0) return 1;
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= until) return 0;
    }
}

}  // namespace

void start_sockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Sockets are kernel handles on Windows; keep them out of every child process.
intptr_t new_socket(int type, int protocol) {
    start_sockets();
    SOCKET s = ::socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) return kNoFd;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (type == SOCK_DGRAM) {
        // Without this an ICMP port-unreachable from an earlier send_to makes the next
        // recvfrom fail with WSAECONNRESET, which no other system does for UDP.
        BOOL off = FALSE;
        DWORD ret = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &ret, nullptr, nullptr);
    }
    return static_cast<intptr_t>(s);
}

// Unlike POSIX, shutdown alone does not finish a recv (or accept) blocked in another thread;
// cancelling the socket's pending I/O does (the call then fails and reports -1), and waits
// in select() see the mark.
void wake_blocked(Sock s) {
    mark_shut(s, true);
    ::shutdown(s, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

void close_socket(Sock s) {
    mark_shut(s, false);
    CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    closesocket(s);
}

int last_error() {
    return WSAGetLastError();
}

std::string error_text(int code) {
    return win::error_text(static_cast<DWORD>(code));
}

// getaddrinfo returns Winsock error codes here.
std::string resolve_error_text(int getaddrinfo_code) {
    return error_text(getaddrinfo_code);
}

bool interrupted(int code) {
    return code == WSAEINTR;
}

const std::vector<int>& normal_close_codes() {
    static const std::vector<int> codes{WSAECONNABORTED, WSAECONNRESET, WSAENOTSOCK, WSAENOTCONN,
                                        WSAESHUTDOWN};
    return codes;
}

bool timed_out(int code) {
    return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK;
}

bool set_blocking(Sock s, bool blocking) {
    u_long nb = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nb) == 0;
}

bool set_timeout_opt(Sock s, int opt, int ms) {
    DWORD v = ms > 0 ? static_cast<DWORD>(ms) : 0;
    return setsockopt(s, SOL_SOCKET, opt, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

int wait_readable(Sock s, int timeout_ms) {
    return wait_one(s, timeout_ms);
}

bool finish_connect(Sock s, int code, int timeout_ms, std::string* err) {
    if (code != WSAEWOULDBLOCK) {
        set_code_err(err, "connect", code);
        return false;
    }
    // A refused or failed connect shows up in the exception set on Windows.
    fd_set wset, eset;
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    FD_SET(s, &wset);
    FD_SET(s, &eset);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int rc = select(0, nullptr, &wset, &eset, timeout_ms > 0 ? &tv : nullptr);
    if (rc == 0) {
        set_err(err, "connect: timed out");
        return false;
    }
    if (rc == SOCKET_ERROR) {
        set_code_err(err, "connect", WSAGetLastError());
        return false;
    }
    int so_err = 0;
    int len = sizeof so_err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_err), &len);
    if (FD_ISSET(s, &eset) || so_err != 0) {
        set_code_err(err, "connect", so_err ? so_err : WSAECONNREFUSED);
        return false;
    }
    return true;
}

// SO_REUSEADDR on a Windows TCP socket lets it bind to a port that another socket is
// actively using, which is not what "reuse" means elsewhere (rebinding over TIME_WAIT).
// Windows already allows that rebinding by default, so the reuse request sets nothing;
// SO_EXCLUSIVEADDRUSE stays off as well.
void set_tcp_reuse(Sock, bool) {}

bool set_dead_peer_options(Sock s, int idle_s, int interval_s, int count, int user_timeout_ms) {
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

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- TcpListener

TcpSocket TcpListener::accept(int timeout_ms, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "listener closed");
        return TcpSocket();
    }
    // close() from another thread makes the wait return; the handle may then already name a
    // newer socket, so the listener is looked at again before accepting.
    int rc = wait_one(sock(fd), timeout_ms);
    if (load_fd(fd_) != fd) {
        set_err(err, "listener closed");
        return TcpSocket();
    }
    if (rc <= 0) {
        if (rc == 0) {
            set_err(err, "accept: timed out");
        } else {
            set_code_err(err, "accept", WSAGetLastError());
        }
        return TcpSocket();
    }
    SOCKET c = ::accept(sock(fd), nullptr, nullptr);
    if (c == INVALID_SOCKET) {
        set_code_err(err, "accept", WSAGetLastError());
        return TcpSocket();
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    set_blocking(c, true);
    return TcpSocket(static_cast<intptr_t>(c));
}

// ---------------------------------------------------------------- UdpSocket

long UdpSocket::recv_from(void* buf, size_t len, int timeout_ms, std::string* from_address,
                          uint16_t* from_port, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return -1;
    }
    int rc = wait_one(sock(fd), timeout_ms);
    if (rc == 0) {
        set_err(err, "recv: timed out");
        return -2;
    }
    if (rc < 0) {
        set_code_err(err, "recvfrom", WSAGetLastError());
        return -1;
    }
    if (is_shut(sock(fd))) {
        set_err(err, "socket shut down");
        return -1;
    }
    sockaddr_in from{};
    int flen = sizeof from;
    const int want = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    int n = ::recvfrom(sock(fd), static_cast<char*>(buf), want, 0,
                       reinterpret_cast<sockaddr*>(&from), &flen);
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        // A datagram larger than the buffer: Windows fills the buffer and reports an error.
        if (e == WSAEMSGSIZE) {
            n = want;
        } else {
            set_code_err(err, "recvfrom", e);
            return -1;
        }
    }
    if (from_address) *from_address = addr_text(from);
    if (from_port) *from_port = ntohs(from.sin_port);
    return n;
}

}  // namespace noru::platform
