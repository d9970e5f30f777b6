#include "restrictions/lock_input.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "platform/input_lock.h"

namespace noru {
namespace {

// The letter of the release chord, looked up for each lock so that a changed settings file
// counts from the next lock on. Without a setting there is no chord: only the console, the
// safety time or a lost connection release the lock.
char release_letter() {
    std::optional<std::string> v = deployment_setting("input_unlock_letter");
    if (!v || v->size() != 1) return 0;
    return (*v)[0];
}

}  // namespace

bool soft_lock(int safety_ms) {
    platform::set_input_lock_logger([](const std::string& line) { out(line); });
    return platform::input_lock(safety_ms, release_letter());
}

bool soft_unlock() {
    return platform::input_unlock();
}

bool set_input_blocked(bool blocked, int safety_ms) {
    return blocked ? soft_lock(safety_ms) : soft_unlock();
}

}  // namespace noru
