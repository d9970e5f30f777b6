// One command text of any bytes through the table's matching and argument parsing: a refused
// argument is an exception of the std kind (never a crash or another type), and what a row
// parses keeps to its own rules.
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/command_table.h"
#include "core/text.h"
#include "media/media_commands.h"
#include "system/system_commands.h"
#include "voice/voice_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The control loop hands over trimmed, valid UTF-8 commands.
    const std::string cmd =
        noru::trim(noru::utf8_sanitize(std::string(reinterpret_cast<const char*>(data), size)));
    noru::ParsedCommand p;
    try {
        p = noru::app::command_table().parse(cmd);
    } catch (const std::exception&) {
        return 0;
    } catch (...) {
        std::abort();
    }
    if (!p.row || !p.describe().is_object()) std::abort();
    const std::string& id = p.row->id;
    if (id == "view_area" || id == "view_webcam" || id == "view_audio") {
        const int port = std::any_cast<const noru::media::PortArgs&>(p.args).port;
        if (port < 0 || port > 999999999) std::abort();
    } else if (id == "group_voice") {
        // A start the parser refuses carries its reason; the handler then ends the connection.
        const auto& a = std::any_cast<const noru::voice::GroupVoiceArgs&>(p.args);
        if (a.complete_start() && (a.port < 0 || a.port > 65535)) std::abort();
    } else if (id == "open_url") {
        if (!noru::starts_with(std::any_cast<const noru::system::UrlArgs&>(p.args).url, "https://"))
            std::abort();
    }
    return 0;
}
