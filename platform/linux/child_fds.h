#pragma once
// Between fork and exec: only async-signal-safe calls.

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace noru::platform::detail {

// Marks every descriptor from `first` on close-on-exec, so that nothing the process inherited
// or opened without the flag reaches the new program. `max_fd` bounds the fallback loop.
inline void mark_cloexec_from(int first, int max_fd) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = first; fd < max_fd; ++fd) {
        int fl = ::fcntl(fd, F_GETFD);
        if (fl >= 0 && !(fl & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
    }
}

}  // namespace noru::platform::detail
