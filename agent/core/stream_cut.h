#pragma once
// Cutting one read of the control connection into messages. Pure: no I/O, no exceptions.

#include <string>
#include <vector>

namespace noru {

struct FileOffer {
    std::string url;
    std::string name;
    std::string xfer;
    bool clear = false;
    bool open = false;
    bool open_dir = false;

    bool operator==(const FileOffer& o) const {
        return url == o.url && name == o.name && xfer == o.xfer && clear == o.clear &&
               open == o.open && open_dir == o.open_dir;
    }
};

struct CutResult {
    bool is_audio = false;
    std::string audio;                  // the bytes after "[AUDIO]" (is_audio only)
    std::vector<std::string> renames;   // non-empty names of bare rename lines
    bool port_query = false;            // the whole text was "__report_remote_ports__?"
    std::vector<FileOffer> offers;      // empty when port_query
    std::vector<std::string> commands;  // in marker order; empty when port_query
};

CutResult cut_read(const std::string& bytes);

}  // namespace noru
