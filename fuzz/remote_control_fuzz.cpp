// The remote-control line parser on arbitrary reads of a control connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "screen/control_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using noru::screen::ControlCommand;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string err;
    bool ok = noru::screen::handle_control_chunk(
        bytes,
        [](const ControlCommand& c, std::string*) {
            using K = ControlCommand::Kind;
            bool is_key = c.kind == K::key || c.kind == K::keydown || c.kind == K::keyup;
            if (is_key && c.key.empty()) std::abort();
            if (c.notches > noru::screen::kMaxScrollNotches ||
                c.notches < -noru::screen::kMaxScrollNotches)
                std::abort();
            return true;
        },
        &err);
    if (!ok && err.empty()) std::abort();  // a refused line always says why
    return 0;
}
