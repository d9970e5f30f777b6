// One control-connection read of any bytes: the cutter must not crash, and what it yields
// must be consistent with its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/stream_cut.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    noru::CutResult r = noru::cut_read(bytes);
    if (r.is_audio) {
        if (r.audio.size() + 7 != bytes.size() || !r.commands.empty() || !r.renames.empty())
            std::abort();
        return 0;
    }
    if (r.port_query && (!r.commands.empty() || !r.offers.empty())) std::abort();
    for (const std::string& c : r.commands) {
        // Commands are trimmed, valid UTF-8, one line each, and never offers.
        if (c.empty() || !noru::utf8_valid(c) || noru::trim(c) != c) std::abort();
        if (c.find('\n') != std::string::npos || c.find('\r') != std::string::npos) std::abort();
        if (noru::starts_with(c, "__file_download__|")) std::abort();
        if (c.find("[CMD]") != std::string::npos) std::abort();
    }
    for (const std::string& n : r.renames)
        if (n.empty() || !noru::utf8_valid(n) || noru::trim(n) != n) std::abort();
    for (const noru::FileOffer& o : r.offers)
        if (o.url.empty() || o.url.find('|') != std::string::npos) std::abort();
    return 0;
}
