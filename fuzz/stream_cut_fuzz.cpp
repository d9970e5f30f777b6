// One control-connection read of any bytes: the cutter must not crash, and what it yields
// must be consistent with its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "core/stream_cut.h"
#include "core/text.h"
#include "messages/receive_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const noru::CommandTable& table = noru::app::command_table();
    noru::CutResult r = noru::cut_read(bytes, table.cut_rules());
    // What the agent's rows found: the bare renames' names, the port query, the offers.
    std::vector<std::string> renames;
    std::vector<noru::receive_files::DownloadRequest> offers;
    bool port_query = false;
    for (const noru::FoundCommand& f : r.found) {
        const noru::CommandDef& row = table.row(f.row);
        if (f.row == "bare_display_name")
            renames.push_back(row.describe(row.parse(f.text))["name"].get<std::string>());
        else if (f.row == "report_ports")
            port_query = true;
        else if (f.row == "file_download")
            offers.push_back(noru::receive_files::parse_offer(f.text));  // throws: no offer
        else
            std::abort();
    }
    if (r.is_audio) {
        if (r.audio.size() + 7 != bytes.size() || !r.commands.empty() || !renames.empty())
            std::abort();
        return 0;
    }
    if (port_query && (!r.commands.empty() || !offers.empty())) std::abort();
    for (const std::string& c : r.commands) {
        // Commands are trimmed, valid UTF-8, one line each, and never offers.
        if (c.empty() || !noru::utf8_valid(c) || noru::trim(c) != c) std::abort();
        if (c.find('\n') != std::string::npos || c.find('\r') != std::string::npos) std::abort();
        if (noru::starts_with(c, "__file_download__|")) std::abort();
        if (c.find("[CMD]") != std::string::npos) std::abort();
    }
    for (const std::string& n : renames)
        if (n.empty() || !noru::utf8_valid(n) || noru::trim(n) != n) std::abort();
    for (const noru::receive_files::DownloadRequest& o : offers)
        if (o.url.empty() || o.url.find('|') != std::string::npos) std::abort();
    return 0;
}
