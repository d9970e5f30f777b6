#pragma once
// Desktop session of this process, and the single-instance guard that carries it in its name.

#include <memory>
#include <string>

namespace noru::platform {

// ProcessIdToSessionId of the current process on Windows; 0 on failure and on other systems.
unsigned session_id();

// Held for the life of the process by whoever acquired it.
class SingleInstance {
  public:
    enum class State {
        primary,          // this process holds the guard
        already_running,  // another process holds it
        unguarded,        // the guard could not be set up; run on as primary
    };
    // Windows: the named mutex `mutex_name` (e.g. "Local\\NORU_CLIENT_SINGLE_INSTANCE_S1").
    // Elsewhere: an exclusive non-blocking flock on `lock_file` (opened without following a
    // symbolic link, created or truncated, never deleted).
    static std::unique_ptr<SingleInstance> acquire(const std::string& mutex_name,
                                                   const std::string& lock_file);
    virtual ~SingleInstance() = default;
    virtual State state() const = 0;
    // Only meaningful in the last error's sense on Windows (e.g. 183); 0 elsewhere.
    virtual unsigned long native_error() const = 0;
};

}  // namespace noru::platform
