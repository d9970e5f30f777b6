#pragma once
// Between fork and exec: only async-signal-safe calls.

#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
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

// Around fork in the parent: with every signal blocked, a signal meant for the child cannot
// run one of the parent's handlers in it (which would, say, report a termination request on
// the parent's own self-pipe) before it has reset them.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

// In the child: handlers back to their defaults (ignored signals other than SIGPIPE stay
// ignored, as exec would keep them), then nothing blocked.
inline void reset_signals_in_child() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction cur {};
        if (::sigaction(sig, nullptr, &cur) != 0) continue;
        if (cur.sa_handler == SIG_DFL) continue;
        if (cur.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace noru::platform::detail
