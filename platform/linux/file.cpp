#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "../common_detail.h"
#include "platform/system_info.h"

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

bool is_link(const std::string& path) {
    struct stat st {};
    return path_ok(path, nullptr) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Deeper folders than this are not walked (each level holds a descriptor open).
constexpr int kMaxTreeDepth = 512;

struct TreeRemoval {
    std::string first_err;
    void fail(const std::string& path) {
        if (first_err.empty()) first_err = "remove " + path + ": " + std::strerror(errno);
    }
};

// Removes the entry `name` of the folder open as `dir`. Folders are entered only through
// openat(O_NOFOLLOW | O_DIRECTORY), so a folder swapped for a link meanwhile is never
// followed; an entry that is already gone counts as removed.
void remove_at(int dir, const std::string& name, const std::string& shown, int depth,
               TreeRemoval& r) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) r.fail(shown);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxTreeDepth) {
            if (r.first_err.empty())
                r.first_err = "remove " + shown + ": folders nested too deeply";
            return;
        }
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return;
            if (errno != ENOTDIR && errno != ELOOP) {
                r.fail(shown);
                return;
            }
            // It became a file or a link meanwhile: removed as one below.
        } else if (DIR* d = ::fdopendir(fd)) {
            std::vector<std::string> children;
            while (const dirent* e = ::readdir(d)) {
                const std::string child = e->d_name;
                if (child != "." && child != "..") children.push_back(child);
            }
            for (const std::string& c : children)
                remove_at(::dirfd(d), c, shown + "/" + c, depth + 1, r);
            ::closedir(d);
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) r.fail(shown);
            return;
        } else {
            ::close(fd);
            r.fail(shown);
            return;
        }
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) r.fail(shown);
}

// The entry a path names: its folder (opened following links, as any path the caller gives)
// and its last name.
bool split_last(const std::string& path, std::string* parent, std::string* name) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    *parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
    return !name->empty() && *name != "." && *name != ".." && *name != "/";
}

bool own_folder(const std::string& path, bool private_mode, std::string* err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        set_errno(err, "check " + path);
        return false;
    }
    std::string why;
    if (S_ISLNK(st.st_mode))
        why = "it is a link";
    else if (!S_ISDIR(st.st_mode))
        why = "it is not a folder";
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another user";
    else if (private_mode && (st.st_mode & 07777) != 0700)
        why = "its mode is not 700";
    if (why.empty()) return true;
    if (err) *err = "refused " + path + ": " + why;
    return false;
}

}  // namespace

bool remove_tree(const std::string& path, std::string* err) {
    std::string parent, name;
    if (!path_ok(path, err)) return false;
    if (!split_last(path, &parent, &name)) {
        if (err) *err = "invalid file name";
        return false;
    }
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return true;  // the folder it was in is gone: so is it
        set_errno(err, "remove " + path);
        return false;
    }
    TreeRemoval r;
    remove_at(dir, name, path, 0, r);
    ::close(dir);
    if (r.first_err.empty()) return true;
    if (err) *err = r.first_err;
    return false;
}

namespace detail {

bool make_own_dir(const std::string& path, std::string* err) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        set_errno(err, "create " + path);
        return false;
    }
    return own_folder(path, false, err);
}

}  // namespace detail

bool make_private_dir(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        set_errno(err, "create " + path);
        return false;
    }
    return own_folder(path, true, err);
}

std::string private_temp_dir(std::string* refused, const std::string& shared_base) {
    const auto chosen = env_get("TMPDIR");
    if (chosen && !chosen->empty()) return temp_dir();
    std::string dir = path_join(shared_base, "norudesk-" + std::to_string(::geteuid()));
    std::string why;
    if (make_private_dir(dir, &why)) return dir;
    if (refused) *refused = why;
    // The session's own runtime folder keeps one name across restarts (the lock file that
    // keeps a second agent out lives there); only without one is each start's folder new.
    const auto runtime = env_get("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty()) {
        std::string in_runtime = path_join(*runtime, "norudesk");
        if (make_private_dir(in_runtime)) return in_runtime;
    }
    std::string pattern = dir + ".XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
    return "";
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
