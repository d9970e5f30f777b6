#pragma once
// The keyboard and mouse lock ordered by the console (command lock_input), released by the
// next command, by its safety time, by the clean-up of a lost connection, or on Windows by
// Ctrl+Alt+Shift with the release letter of the deployment settings.

namespace noru {

// soft_lock(safety_ms) when `blocked`, else soft_unlock(); returns its result.
bool set_input_blocked(bool blocked, int safety_ms = 60000);

// Starts the lock unless it is on already (then true). `safety_ms` > 0 releases it by itself
// after that time. False when no display system is found (Linux) or the desktop's lock
// command cannot be started (Wayland).
bool soft_lock(int safety_ms = 60000);

// Releases the lock; safe when not locked. Always true.
bool soft_unlock();

}  // namespace noru
