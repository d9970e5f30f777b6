#pragma once
// The console's named actions ("lock", "notice TEXT", "exam URL CLASS", ...): each builds the
// text that the teacher's console writes on the control channel for it, from the wire formats
// alone, so that a person can drive an agent without knowing them.

#include <optional>
#include <string>
#include <vector>

namespace noru::sim {

struct NamedDirective {
    const char* name;
    const char* usage;  // the arguments, as help shows them ("" when none)
    const char* help;   // one line
    // Shuts down, restarts, renames or uninstalls the student's computer: refused unless the
    // simulator was started with --allow-power.
    bool power;
};

// Every named directive, in the order help lists them.
const std::vector<NamedDirective>& named_directives();

struct Built {
    bool known = false;  // the word names a directive
    std::optional<std::string> wire;
    std::string error;  // when known and no wire text
};

// The bytes to send for `word args` (the marker and the line end included).
Built build_named(const std::string& word, const std::string& args, bool allow_power);

// The help lines, one per directive ("lock — ...").
std::vector<std::string> help_lines(bool allow_power);

// The chat wire escaping: "\" doubled, CR LF and CR to LF, LF to "\n", "|" to "\p".
std::string chat_escape(const std::string& text);
// A JSON string literal (quotes, backslashes and control characters escaped; UTF-8 kept).
std::string json_quote(const std::string& text);

}  // namespace noru::sim
