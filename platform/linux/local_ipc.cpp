#include "platform/local_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace noru::platform {

namespace {

bool make_address(const std::string& endpoint, sockaddr_un* a, std::string* err) {
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (endpoint.empty() || endpoint.size() >= sizeof a->sun_path) {
        if (err) *err = "socket path too long or empty: " + endpoint;
        return false;
    }
    std::memcpy(a->sun_path, endpoint.data(), endpoint.size());
    return true;
}

// How long a sender waits for the server to close its side after the message.
constexpr int kAnswerWaitMs = 2000;

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

class UnixServer : public LocalIpcServer {
  public:
    UnixServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~UnixServer() override {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool next_message(std::string* message, int timeout_ms) override {
        message->clear();
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        Fd c(::accept(fd_, nullptr, nullptr));
        if (c.get() < 0) return false;
        char buf[4096];
        for (;;) {
            pollfd q{c.get(), POLLIN, 0};
            if (::poll(&q, 1, timeout_ms) <= 0) return false;
            ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            message->append(buf, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string path_;
};

}  // namespace

bool local_ipc_ready(const std::string& endpoint) {
    struct stat st {};
    return ::stat(endpoint.c_str(), &st) == 0;
}

bool local_ipc_send(const std::string& endpoint, const std::string& message, std::string* err) {
    sockaddr_un a{};
    if (!make_address(endpoint, &a, err)) return false;
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        if (err) *err = errno_text("socket");
        return false;
    }
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (err) *err = errno_text("connect");
        return false;
    }
    size_t done = 0;
    while (done < message.size()) {
        ssize_t n = ::send(s.get(), message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (err) *err = errno_text("send");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Half-closed, then held open until the server closes its side (or a short while): a
    // server that writes to each client before reading it (mpv sends its events and replies)
    // would otherwise find the connection gone and drop the message unread. What it writes is
    // read and dropped, so that our close resets nothing.
    ::shutdown(s.get(), SHUT_WR);
    char buf[4096];
    for (int waited = 0; waited < kAnswerWaitMs;) {
        pollfd q{s.get(), POLLIN, 0};
        const int r = ::poll(&q, 1, 50);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) {
            waited += 50;
            continue;
        }
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server closed: it has read everything
    }
    return true;
}

std::unique_ptr<LocalIpcServer> LocalIpcServer::listen(const std::string& endpoint,
                                                       std::string* err) {
    sockaddr_un a{};
    if (!make_address(endpoint, &a, err)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (err) *err = errno_text("socket");
        return nullptr;
    }
    ::unlink(endpoint.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        if (err) *err = errno_text("bind/listen");
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UnixServer>(fd, endpoint);
}

}  // namespace noru::platform
