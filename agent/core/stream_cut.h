#pragma once
// Cutting one read of the control connection into messages. Pure: no I/O, no exceptions.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace noru {

// What a row finds in a read besides the commands behind "[CMD]" markers. The cutter runs
// the scans in this order: every line of the read, then the read's whole text (a match ends
// the read there), then markers anywhere in the text, then the "[CMD]" markers. What each scan
// looks for belongs to the row that takes it.
struct CutRules {
    // A line (trimmed, never empty) that `takes` accepts is one command for `row`.
    struct Line {
        std::string row;
        std::function<bool(const std::string& line)> takes;
    };
    // A read whose whole trimmed text is `text` is one command for `row`, and nothing else
    // of that read is looked at.
    struct Whole {
        std::string row;
        std::string text;
    };
    // Each `marker` anywhere in the text, with the rest of its line, is one command for `row`
    // when `takes` accepts it (empty: always); a "[CMD]" command that begins with the marker
    // was taken by this scan.
    struct Anywhere {
        std::string row;
        std::string marker;
        std::function<bool(const std::string& text)> takes;
    };
    std::vector<Line> lines;
    std::vector<Whole> whole;
    std::vector<Anywhere> anywhere;
};

// A command one of the scans found, addressed to the row whose rule found it.
struct FoundCommand {
    std::string row;
    std::string text;
    bool operator==(const FoundCommand& o) const { return row == o.row && text == o.text; }
};

struct CutResult {
    bool is_audio = false;
    std::string audio;                  // the bytes after "[AUDIO]" (is_audio only)
    std::vector<FoundCommand> found;    // the rows' own scans, in scan order
    std::vector<std::string> commands;  // behind "[CMD]", in marker order, for the table
};

CutResult cut_read(const std::string& bytes, const CutRules& rules = {});

// How long an unfinished read waits for the rest of its line before it is cut as it stands:
// a console that ends its last command without a line end still gets it carried out. The
// remote-control port waits as long for its lines.
inline constexpr std::chrono::milliseconds kStreamTailWait{50};

// Joins the reads of a control connection so that a command longer than one read, or one the
// network split, is cut whole. A text read that does not end with a line end (LF or CR) is kept
// and waits for more; the next read is joined to it up to that read's last line end, and the
// joined bytes are cut as one read (what follows that last line end waits in turn). Each read
// keeps what it was: a read that ends with a line end is cut by itself as before, an audio read
// is never joined (text kept before it is handed on by itself first), and commands and what the
// rows' scans find come out the same however the stream is split.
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
