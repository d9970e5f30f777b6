#pragma once
// Children of the agent that the by-name media sweeps must leave running: the recorder's own
// ffmpeg captures (and what they mix), which belong to a recording in progress and are
// stopped by their owner.

#include <cstdint>
#include <vector>

namespace noru {

void spare_from_sweeps(uint32_t pid);
void unspare_from_sweeps(uint32_t pid);
// The processes spared now (any order).
std::vector<uint32_t> spared_from_sweeps();

// Spares `pid` for the guard's lifetime (0: nothing).
class SparedProcess {
  public:
    explicit SparedProcess(uint32_t pid = 0) : pid_(pid) {
        if (pid_) spare_from_sweeps(pid_);
    }
    ~SparedProcess() {
        if (pid_) unspare_from_sweeps(pid_);
    }
    SparedProcess(const SparedProcess&) = delete;
    SparedProcess& operator=(const SparedProcess&) = delete;

  private:
    uint32_t pid_;
};

}  // namespace noru
