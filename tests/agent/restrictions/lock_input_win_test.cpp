// The input lock on Windows with the release letter of the deployment settings: the chord
// Ctrl+Alt+Shift+<letter> frees the keyboard and mouse only when the settings name a valid
// letter, the one in the settings file in use at the time of the lock.
#include "restrictions/lock_input.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/input_lock.h"
#include "platform/input_synth.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

// The student's chord, typed through SendInput as remote control types.
void press_chord(char letter) {
    using platform::KeyAction;
    for (const char* m : {"ctrl", "alt", "shift"}) platform::key(m, KeyAction::down);
    platform::key(std::string(1, static_cast<char>(std::tolower(letter))), KeyAction::press);
    for (const char* m : {"shift", "alt", "ctrl"}) platform::key(m, KeyAction::up);
}

bool locked() {
    return platform::input_lock_status().locked;
}

class ScopedSettingsFile {
  public:
    explicit ScopedSettingsFile(const std::optional<std::string>& path) {
        old_ = platform::env_get("NORU_SETTINGS_FILE");
        if (path)
            platform::env_set("NORU_SETTINGS_FILE", *path);
        else
            platform::env_unset("NORU_SETTINGS_FILE");
    }
    ~ScopedSettingsFile() {
        if (old_)
            platform::env_set("NORU_SETTINGS_FILE", *old_);
        else
            platform::env_unset("NORU_SETTINGS_FILE");
    }

  private:
    std::optional<std::string> old_;
};

TEST(LockInputWin, ReleaseLetterComesFromTheSettings) {
    struct Case {
        const char* what;
        const char* settings;  // nullptr: the file shipped beside the program ("L")
        char pressed;
        bool released;
    };
    const Case cases[] = {
        {"shipped file", nullptr, 'L', true},
        {"lower-case letter", R"({"input_unlock_letter": "k"})", 'K', true},
        {"digit", R"({"input_unlock_letter": "7"})", '7', true},
        {"another letter than the setting's", R"({"input_unlock_letter": "k"})", 'L', false},
        {"two letters", R"({"input_unlock_letter": "LL"})", 'L', false},
        {"no key", R"({"admin_password": "x"})", 'L', false},
        {"malformed file", "{ broken", 'L', false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> file;
        if (c.settings) {
            file = dir.file("settings.json");
            test::write_file(*file, c.settings);
        }
        ScopedSettingsFile env(file);
        ASSERT_TRUE(set_input_blocked(true, 0));
        ASSERT_TRUE(test::wait_until([] { return platform::input_lock_status().holding; }, 3000ms));
        press_chord(c.pressed);
        if (c.released) {
            EXPECT_TRUE(test::wait_until([] { return !locked(); }, 2000ms));
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(locked());
        }
        EXPECT_TRUE(set_input_blocked(false, 0));
        EXPECT_FALSE(locked());
    }
}

TEST(LockInputWin, ChangedSettingCountsFromTheNextLock) {
    test::TempDir dir;
    const std::string file = dir.file("settings.json");
    test::write_file(file, R"({"input_unlock_letter": "Q"})");
    ScopedSettingsFile env(file);
    ASSERT_TRUE(set_input_blocked(true, 0));
    ASSERT_TRUE(test::wait_until([] { return platform::input_lock_status().holding; }, 3000ms));
    // Changed while locked: the lock keeps the letter it started with.
    test::write_file(file, R"({"input_unlock_letter": "W"})");
    press_chord('W');
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(locked());
    press_chord('Q');
    EXPECT_TRUE(test::wait_until([] { return !locked(); }, 2000ms));

    ASSERT_TRUE(set_input_blocked(true, 0));
    ASSERT_TRUE(test::wait_until([] { return platform::input_lock_status().holding; }, 3000ms));
    press_chord('W');
    EXPECT_TRUE(test::wait_until([] { return !locked(); }, 2000ms));
    set_input_blocked(false, 0);
}

}  // namespace
}  // namespace noru
