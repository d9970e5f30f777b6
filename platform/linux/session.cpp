#include "platform/session.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace noru::platform {

// Desktop sessions of one machine are told apart by their own lock files and ports on this
// system; the number itself is always 0.
unsigned session_id() {
    return 0;
}

namespace {

class FileLockInstance final : public SingleInstance {
  public:
    explicit FileLockInstance(const std::string& lock_file) {
        // No following of a symbolic link: the file lives in a shared temporary folder.
        fd_ =
            ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return;  // unguarded
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            state_ = State::primary;
        } else if (errno == EWOULDBLOCK) {
            state_ = State::already_running;
        }
        // Any other failure (no locking on this file system) leaves the guard unset.
    }
    ~FileLockInstance() override {
        // Closing releases the lock; the file itself stays.
        if (fd_ >= 0) ::close(fd_);
    }
    State state() const override { return state_; }
    unsigned long native_error() const override { return 0; }

  private:
    int fd_ = -1;
    State state_ = State::unguarded;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& /*mutex_name*/,
                                                        const std::string& lock_file) {
    return std::make_unique<FileLockInstance>(lock_file);
}

}  // namespace noru::platform
