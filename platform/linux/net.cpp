// What only Linux does for the sockets; the rest is in net_common.cpp.
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "../net_common.h"

namespace noru::platform {

namespace detail {

namespace {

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

}  // namespace

void start_sockets() {}

intptr_t new_socket(int type, int protocol) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? kNoFd : fd;
}

// On an unconnected datagram socket shutdown reports ENOTCONN but still wakes a blocked
// reader; on a listener it wakes poll and accept.
void wake_blocked(Sock s) {
    ::shutdown(s, SHUT_RDWR);
}

void close_socket(Sock s) {
    ::close(s);
}

int last_error() {
    return errno;
}

std::string error_text(int code) {
    return std::strerror(code);
}

std::string resolve_error_text(int getaddrinfo_code) {
    return ::gai_strerror(getaddrinfo_code);
}

bool interrupted(int code) {
    return code == EINTR;
}

const std::vector<int>& normal_close_codes() {
    static const std::vector<int> codes{ECONNRESET, EPIPE, ENOTCONN, ECONNABORTED, ENOTSOCK};
    return codes;
}

bool timed_out(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool set_blocking(Sock s, bool blocking) {
    int fl = ::fcntl(s, F_GETFL);
    if (fl < 0) return false;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, fl) == 0;
}

bool set_timeout_opt(Sock s, int opt, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return ::setsockopt(s, SOL_SOCKET, opt, &tv, sizeof tv) == 0;
}

int wait_readable(Sock s, int timeout_ms) {
    return poll_one(s, POLLIN, timeout_ms);
}

bool finish_connect(Sock s, int code, int timeout_ms, std::string* err) {
    if (code != EINPROGRESS && code != EINTR) {
        set_code_err(err, "connect", code);
        return false;
    }
    int ev = poll_one(s, POLLOUT, timeout_ms > 0 ? timeout_ms : -1);
    if (ev == 0) {
        set_err(err, "connect: timed out");
        return false;
    }
    if (ev < 0) {
        set_code_err(err, "poll", errno);
        return false;
    }
    int so_err = 0;
    socklen_t len = sizeof so_err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &so_err, &len) != 0) so_err = errno;
    if (so_err != 0) {
        set_code_err(err, "connect", so_err);
        return false;
    }
    return true;
}

void set_tcp_reuse(Sock s, bool reuse) {
    if (!reuse) return;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool set_dead_peer_options(Sock s, int idle_s, int interval_s, int count, int user_timeout_ms) {
    int on = 1;
    unsigned timeout = static_cast<unsigned>(user_timeout_ms < 0 ? 0 : user_timeout_ms);
    bool ok = ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok = ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 && ok;
    ok = ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 && ok;
    ok = ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    ok = ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) == 0 && ok;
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
        int ev = poll_one(sock(fd), POLLIN, slice);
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
            set_code_err(err, "poll", errno);
            return TcpSocket();
        }
        if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
            set_err(err, "listener closed");
            return TcpSocket();
        }
        int c = ::accept4(sock(fd), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return TcpSocket(c);
        // The client may have given up between poll and accept: wait for the next one.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        set_code_err(err, "accept", errno);
        return TcpSocket();
    }
}

// ---------------------------------------------------------------- UdpSocket

long UdpSocket::recv_from(void* buf, size_t len, int timeout_ms, std::string* from_address,
                          uint16_t* from_port, std::string* err) {
    const intptr_t fd = load_fd(fd_);
    if (fd == kNoFd) {
        set_err(err, "socket closed");
        return -1;
    }
    for (;;) {
        int ev = poll_one(sock(fd), POLLIN, timeout_ms);
        if (ev == 0) {
            set_err(err, "recv: timed out");
            return -2;
        }
        if (ev < 0) {
            set_code_err(err, "poll", errno);
            return -1;
        }
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n =
            ::recvfrom(sock(fd), buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) {
            // Another reader took the datagram, or an ICMP error was queued: keep waiting.
            const bool again = errno == EAGAIN || errno == EWOULDBLOCK;
            if (again && (ev & (POLLHUP | POLLERR | POLLNVAL))) {
                // Shut down from another thread: nothing more will come.
                set_err(err, "socket shut down");
                return -1;
            }
            if (errno == EINTR || again || errno == ECONNREFUSED) continue;
            set_code_err(err, "recvfrom", errno);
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

}  // namespace noru::platform
