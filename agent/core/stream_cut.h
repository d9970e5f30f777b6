#pragma once
// Cutting one read of the control connection into messages. Pure: no I/O, no exceptions.

#include <chrono>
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

// How long an unfinished read waits for the rest of its line before it is cut as it stands:
// a console that ends its last command without a line end still gets it carried out. The
// remote-control port waits as long for its lines.
inline constexpr std::chrono::milliseconds kStreamTailWait{50};

// Joins the reads of a control connection so that a command longer than one read, or one the
// network split, is cut whole. A text read that does not end with a line end (LF or CR) is kept
// and waits for more; the next read is joined to it up to that read's last line end, and the
// joined bytes are cut as one read (what follows that last line end waits in turn). Each read
// keeps what it was: a read that ends with a line end is cut by itself as before, an audio read
// is never joined (text kept before it is handed on by itself first), and commands, offers and
// renames come out the same however the stream is split.
class ReadJoiner {
  public:
    // Text kept longer than this without a line end: no command is this long, so the
    // connection is ended rather than the memory grown.
    static constexpr size_t kMaxTail = 1024 * 1024;

    // Takes one read and appends the reads now ready to be cut, in order. False when the kept
    // text grows past kMaxTail; the reads ready before it are still appended.
    bool feed(std::string bytes, std::vector<std::string>& ready);
    bool has_tail() const { return !tail_.empty(); }
    // Hands on the kept text as a read of its own (its wait is over, or the stream ended).
    void flush(std::vector<std::string>& ready);

  private:
    std::string tail_;
};

}  // namespace noru
