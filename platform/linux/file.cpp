#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "../common_detail.h"

namespace noru::platform {

namespace {

void set_errno(std::string* err, const std::string& what) {
    if (err) *err = what + ": " + std::strerror(errno);
}

bool path_ok(const std::string& path, std::string* err) {
    if (!path.empty() && !detail::has_nul(path)) return true;
    if (err) *err = "invalid file name";
    return false;
}

}  // namespace

OutFile::OutFile() : h_(-1) {}
OutFile::OutFile(intptr_t h) : h_(h) {}
OutFile::~OutFile() {
    close();
}
OutFile::OutFile(OutFile&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
OutFile& OutFile::operator=(OutFile&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, -1);
    }
    return *this;
}

OutFile OutFile::create_new(const std::string& path, std::string* err, bool* exists) {
    if (exists) *exists = false;
    if (!path_ok(path, err)) return {};
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (exists) *exists = errno == EEXIST;
        set_errno(err, "create " + path);
        return {};
    }
    return OutFile(fd);
}

bool OutFile::valid() const {
    return h_ >= 0;
}

bool OutFile::write_all(const void* data, size_t len, std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(static_cast<int>(h_), p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno(err, "write");
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool OutFile::sync(std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return false;
    }
    if (::fsync(static_cast<int>(h_)) == 0) return true;
    set_errno(err, "fsync");
    return false;
}

bool OutFile::close(std::string* err) {
    if (!valid()) return true;
    const int fd = static_cast<int>(std::exchange(h_, -1));
    // After close() fails the descriptor is gone all the same (no retry on EINTR).
    if (::close(fd) == 0) return true;
    set_errno(err, "close");
    return false;
}

InFile::InFile() : h_(-1) {}
InFile::InFile(intptr_t h) : h_(h) {}
InFile::~InFile() {
    close();
}
InFile::InFile(InFile&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
InFile& InFile::operator=(InFile&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, -1);
    }
    return *this;
}

InFile InFile::open(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return {};
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_errno(err, "open " + path);
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = "not a regular file: " + path;
        ::close(fd);
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return InFile(fd);
}

bool InFile::valid() const {
    return h_ >= 0;
}

long InFile::read(void* buf, size_t len, std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return -1;
    }
    for (;;) {
        ssize_t n = ::read(static_cast<int>(h_), buf, len);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        set_errno(err, "read");
        return -1;
    }
}

void InFile::close() {
    if (valid()) ::close(static_cast<int>(std::exchange(h_, -1)));
}

bool remove_file(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return false;
    if (::unlink(path.c_str()) == 0) return true;
    set_errno(err, "remove " + path);
    return false;
}

bool plain_file_name_ok(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !detail::has_nul(name);
}

std::string fit_file_name(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\0') c = '_';
    return s;
}

}  // namespace noru::platform
