#pragma once
// The turns of a viewer's starts and stops. A start waits for its player's window in its
// turn; whatever comes after it (a hide, a new start, the clean-up) takes a turn of its own,
// which ends the waits of the earlier turns at once instead of queueing behind them.

#include <condition_variable>
#include <cstdint>

#include "core/thread_annotations.h"

namespace noru::media {

class Turns {
  public:
    using Turn = uint64_t;
    // A new turn; the waits of every earlier one end. Any thread.
    Turn take() EXCLUDES(m_);
    // The latest turn taken: a wait in it ends at the next take().
    Turn latest() const EXCLUDES(m_);
    bool superseded(Turn t) const EXCLUDES(m_);
    // Waits up to `ms`; true when `t` is or becomes superseded.
    bool wait_ms(Turn t, long ms) EXCLUDES(m_);

  private:
    mutable Mutex m_;
    std::condition_variable_any cv_;
    Turn latest_ GUARDED_BY(m_) = 0;
};

}  // namespace noru::media
