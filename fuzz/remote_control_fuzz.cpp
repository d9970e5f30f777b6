// The remote-control line cutting and parsing on arbitrary bytes of a control connection.
// The first byte picks where TCP splits the rest into reads; whatever the split, the lines
// must be those of the bytes read at once (but for empty ones), and each line must parse or
// say why not.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/control_commands.h"

namespace {

using noru::screen::ControlCommand;
using noru::screen::ControlLineBuffer;

std::vector<std::string> cut(const std::string& bytes, size_t step_base) {
    ControlLineBuffer buf;
    std::vector<std::string> lines;
    size_t i = 0, step = 0;
    while (i < bytes.size()) {
        // Read sizes from 1 to 16 bytes, in a sequence the first input byte chooses.
        step = (step * 7 + step_base) % 16 + 1;
        size_t n = std::min(step, bytes.size() - i);
        std::string err;
        if (!buf.feed(bytes.data() + i, n, lines, &err)) std::abort();  // inputs stay short
        i += n;
    }
    buf.flush(lines);
    return lines;
}

// Empty lines are ignored by the protocol, and may differ: invalid bytes between a CR and its
// LF vanish when they come in one read (CR LF, one line end) but not across two (CR, then LF).
std::vector<std::string> non_empty(std::vector<std::string> lines) {
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> whole;
    {
        ControlLineBuffer buf;
        std::string err;
        if (!buf.feed(bytes.data(), bytes.size(), whole, &err)) std::abort();
        buf.flush(whole);
    }
    // A split must not change the lines.
    if (non_empty(cut(bytes, data[0])) != non_empty(whole)) std::abort();

    for (const std::string& line : whole) {
        if (line.find_first_of("\n\r") != std::string::npos) std::abort();
        ControlCommand c;
        std::string err;
        if (!noru::screen::parse_control_line(line, &c, &err)) {
            if (err.empty()) std::abort();  // a refused line always says why
            continue;
        }
        using K = ControlCommand::Kind;
        bool is_key = c.kind == K::key || c.kind == K::keydown || c.kind == K::keyup;
        if (is_key && c.key.empty()) std::abort();
        if (c.notches > noru::screen::kMaxScrollNotches ||
            c.notches < -noru::screen::kMaxScrollNotches)
            std::abort();
    }
    return 0;
}
