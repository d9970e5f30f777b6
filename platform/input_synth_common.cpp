// Parts of input synthesis that are the same on every system: the key names and the
// bookkeeping of held buttons and keys.
#include "platform/input_synth.h"

#include <algorithm>

#include "key_names.h"

namespace noru::platform {

std::string canonical_key_name(const std::string& name) {
    return keys::canonical_name(name);
}

HeldInput::~HeldInput() {
    release_all();
}

bool HeldInput::mouse_button(MouseButton button, bool down, std::string* err) {
    auto it = std::find(buttons_.begin(), buttons_.end(), button);
    if (down && it == buttons_.end()) buttons_.push_back(button);
    if (!down && it != buttons_.end()) buttons_.erase(it);
    // Recorded before the call: a press that failed half-way is let go later all the same.
    return platform::mouse_button(button, down, err);
}

bool HeldInput::mouse_click(MouseButton button, int count, std::string* err) {
    // A click ends with the button up, whatever was held before.
    buttons_.erase(std::remove(buttons_.begin(), buttons_.end(), button), buttons_.end());
    return platform::mouse_click(button, count, err);
}

bool HeldInput::key(const std::string& name, KeyAction action, std::string* err) {
    uint64_t id = keys::identity(name);
    auto it =
        std::find_if(keys_.begin(), keys_.end(), [&](const auto& k) { return k.first == id; });
    bool added = false;
    if (id != 0 && action == KeyAction::down && it == keys_.end()) {
        keys_.emplace_back(id, name);
        added = true;
    } else if (id != 0 && action != KeyAction::down && it != keys_.end()) {
        keys_.erase(it);
    }
    std::string e;
    if (platform::key(name, action, &e)) return true;
    // This keyboard has no such key: nothing went down. Any other failure may have pressed
    // part of it, which release_all lets go.
    if (added && e.rfind("unknown key", 0) == 0) keys_.pop_back();
    if (err) *err = e;
    return false;
}

void HeldInput::release_all() {
    // Buttons first, so that the end of a drag is not turned into a Shift- or Ctrl-drag.
    while (!buttons_.empty()) {
        platform::mouse_button(buttons_.back(), false);
        buttons_.pop_back();
    }
    while (!keys_.empty()) {
        platform::key(keys_.back().second, KeyAction::up);
        keys_.pop_back();
    }
}

}  // namespace noru::platform
