// The one key-name table of input synthesis: every name means a key of this system, in any
// case, and means the same on Linux and Windows (this test runs on both).
#include "key_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/input_synth.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#endif

namespace noru::platform::keys {
namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(KeyNames, EveryNameOfTheTableIsAKeyOfThisSystemInAnyCase) {
    const auto names = all_names();
    ASSERT_GT(names.size(), 100u);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(seen.insert(name).second) << "listed twice";
        EXPECT_GT(name.size(), 1u) << "a single character stands for itself";
        Resolved r, u;
        ASSERT_TRUE(resolve(name, &r));
        ASSERT_TRUE(resolve(upper(name), &u));
        EXPECT_EQ(r.named, u.named);
        EXPECT_EQ(r.code_point, u.code_point);
        EXPECT_EQ(identity(name), identity(upper(name)));
        if (!r.named) {
            EXPECT_GT(r.code_point, 0x20u);  // a character name types that character
            continue;
        }
        EXPECT_EQ(r.key, u.key);
        uint32_t code = os_code(r.key);
        ASSERT_NE(code, 0u);
#ifdef _WIN32
        // A virtual-key code, with at most the extended-key flag beside it.
        EXPECT_LT(code & 0xffff, 0xffu);
        EXPECT_EQ(code & ~(0xffffu | kExtendedKey), 0u);
#else
        EXPECT_NE(XKeysymToString(static_cast<KeySym>(code)), nullptr) << "not an X keysym";
#endif
    }
}

TEST(KeyNames, CharactersAliasesAndCanonicalSpellings) {
    struct Case {
        const char* name;
        bool known;
        const char* canonical;
    };
    const Case cases[] = {
        {"a", true, "a"},
        {"A", true, "A"},  // a character keeps its case
        {"\xc3\xa9", true, "\xc3\xa9"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"RETURN", true, "enter"},
        {"spacebar", true, "space"},
        {"Escape", true, "esc"},
        {"Del", true, "delete"},
        {"PgDn", true, "pagedown"},
        {"Next", true, "pagedown"},
        {"Super_L", true, "win"},
        {"KP_Enter", true, "kp_enter"},
        {"minus", true, "-"},
        {"BracketLeft", true, "["},
        {"nosuchkey", false, "nosuchkey"},
        {"", false, ""},
        {"\x01", false, "\x01"},          // a control character types nothing
        {"\xc3", false, "\xc3"},          // a cut-off sequence
        {"\xc0\xa1", false, "\xc0\xa1"},  // an overlong one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resolved r;
        EXPECT_EQ(resolve(c.name, &r), c.known);
        EXPECT_EQ(canonical_name(c.name), c.canonical);
        EXPECT_EQ(canonical_key_name(c.name), c.canonical);
        EXPECT_EQ(identity(c.name) != 0, c.known);
    }
    // A tab or a line end as a character is that key.
    Resolved r;
    ASSERT_TRUE(resolve("\t", &r));
    EXPECT_TRUE(r.named);
    EXPECT_EQ(r.key, Key::tab);
    ASSERT_TRUE(resolve("\n", &r));
    EXPECT_EQ(r.key, Key::enter);
    // One identity per key: a letter in either case, and the aliases of one key.
    EXPECT_EQ(identity("a"), identity("A"));
    EXPECT_EQ(identity("esc"), identity("ESCAPE"));
    EXPECT_NE(identity("shift"), identity("shiftright"));
    EXPECT_NE(identity("1"), identity("!"));
}

}  // namespace
}  // namespace noru::platform::keys
