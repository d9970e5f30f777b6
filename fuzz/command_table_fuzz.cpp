// One command text of any bytes through the table's matching and argument parsing: a refused
// argument is an exception of the std kind (never a crash or another type), and what a row
// parses keeps to its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/command_table.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The control loop hands over trimmed, valid UTF-8 commands.
    const std::string cmd = noru::trim(noru::utf8_sanitize(
        std::string(reinterpret_cast<const char*>(data), size)));
    noru::app::ParsedCommand p{nullptr, {}};
    try {
        p = noru::app::parse_command(cmd);
    } catch (const std::exception&) {
        return 0;
    } catch (...) {
        std::abort();
    }
    if (!p.row || !p.args.is_object()) std::abort();
    switch (p.row->order) {
    case 24:
    case 26:
    case 28: {
        const auto port = p.args["port"].get<long long>();
        if (port < 0 || port > 999999999) std::abort();
        break;
    }
    case 38:
        // A start the parser refuses carries its reason; the handler then ends the connection.
        if (p.args["action"] == "start" && !p.args.contains("error")) {
            const auto port = p.args["port"].get<long long>();
            if (port < 0 || port > 65535) std::abort();
        }
        break;
    case 4:
        if (!noru::starts_with(p.args["url"].get<std::string>(), "https://")) std::abort();
        break;
    default:
        break;
    }
    return 0;
}
