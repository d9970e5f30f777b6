#pragma once
// Clang's thread-safety analysis (-Wthread-safety): the mutexes say what they guard and the
// functions what they need held, so a clang build fails where a member is touched without its
// lock. Other compilers see plain mutexes. std::mutex carries no annotations in libstdc++,
// hence the small wrappers.

#include <mutex>

#if defined(__clang__)
#define NORU_TSA(x) __attribute__((x))
#else
#define NORU_TSA(x)
#endif

#define CAPABILITY(x) NORU_TSA(capability(x))
#define SCOPED_CAPABILITY NORU_TSA(scoped_lockable)
#define GUARDED_BY(x) NORU_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) NORU_TSA(pt_guarded_by(x))
#define REQUIRES(...) NORU_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NORU_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NORU_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NORU_TSA(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NORU_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS NORU_TSA(no_thread_safety_analysis)

namespace noru {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() NORU_TSA(try_acquire_capability(true)) { return m_.try_lock(); }

  private:
    std::mutex m_;
};

// Holds a Mutex for its scope. It has lock()/unlock() so that std::condition_variable_any
// can wait on it; the analysis takes the mutex as held for the whole scope, which is what the
// code after each wait relies on.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    // For condition_variable_any only.
    void lock() NO_THREAD_SAFETY_ANALYSIS { m_.lock(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { m_.unlock(); }

  private:
    Mutex& m_;
};

}  // namespace noru
