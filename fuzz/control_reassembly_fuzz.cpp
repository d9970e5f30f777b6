// The control connection's reads joined again: a valid stream (text messages ending with a
// line end, audio chunks as reads of their own between them) split into reads anywhere gives
// the same commands, offers and renames as the whole stream cut at once, and an audio read is
// never joined to text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "core/stream_cut.h"
#include "core/text.h"
#include "messages/receive_files.h"

namespace {

struct Offer {
    std::string url, name, xfer;
    bool clear, open, open_dir;
    bool operator==(const Offer& o) const {
        return url == o.url && name == o.name && xfer == o.xfer && clear == o.clear &&
               open == o.open && open_dir == o.open_dir;
    }
};

const noru::CutRules& rules() {
    return noru::app::command_table().cut_rules();
}

noru::CutResult cut(const std::string& read) {
    return noru::cut_read(read, rules());
}

struct Cut {
    std::vector<std::string> commands, renames;
    std::vector<Offer> offers;
    void add(const noru::CutResult& r) {
        commands.insert(commands.end(), r.commands.begin(), r.commands.end());
        std::vector<Offer> found_offers;
        for (const noru::FoundCommand& f : r.found) {
            if (f.row == "bare_display_name") {
                const noru::CommandDef& row = noru::app::command_table().row(f.row);
                renames.push_back(row.describe(row.parse(f.text))["name"].get<std::string>());
            } else if (f.row == "file_download") {
                const auto d = noru::receive_files::parse_offer(f.text);
                found_offers.push_back(
                    {d.url, d.suggested_name, d.xfer, d.clear, d.open_file, d.open_folder});
            }
        }
        // A read's text is trimmed before it is scanned, so an offer on a read's last line
        // loses the blanks at the end of its URL (and a URL of blanks only is no offer);
        // elsewhere they stay. That is the cutter's rule for any read, not the joining's:
        // URLs are compared without them.
        for (Offer o : found_offers) {
            o.url = noru::trim(o.url);
            if (!o.url.empty()) offers.push_back(std::move(o));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte: how many cuts; then two bytes per cut (its place) and one byte of flags
    // (whether an audio chunk comes in at a cut that falls on a line end); then the stream.
    if (size < 2) return 0;
    const size_t cuts = data[0] % 16;
    if (size < 2 + 2 * cuts) return 0;
    const uint8_t audio_mask = data[1 + 2 * cuts];
    std::string stream(reinterpret_cast<const char*>(data) + 2 + 2 * cuts, size - 2 - 2 * cuts);
    if (stream.empty() || stream.size() > 65536) return 0;
    // Text that itself holds the audio marker, or the port query (a whole read's text by
    // definition, so its meaning depends on where reads end), is not a valid stream here.
    if (stream.find("[AUDIO]") != std::string::npos ||
        stream.find("__report_remote_ports__?") != std::string::npos)
        return 0;
    if (stream.back() != '\n') stream += '\n';

    std::vector<size_t> at;
    for (size_t i = 0; i < cuts; ++i)
        at.push_back(1 + (size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i]) % stream.size());
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());

    Cut whole;
    whole.add(cut(stream));

    noru::ReadJoiner joiner;
    std::vector<std::string> ready, audio_sent;
    size_t from = 0;
    for (size_t i = 0; i <= at.size(); ++i) {
        const size_t to = i < at.size() ? at[i] : stream.size();
        if (to > from && !joiner.feed(stream.substr(from, to - from), ready)) std::abort();
        from = std::max(from, to);
        const char before = to > 0 ? stream[to - 1] : '\n';
        if (i < at.size() && (audio_mask >> (i % 8) & 1) && (before == '\n' || before == '\r')) {
            std::string chunk = "[AUDIO]" + std::to_string(i) + "[CMD]not a command\n";
            audio_sent.push_back(chunk);
            if (!joiner.feed(chunk, ready)) std::abort();
        }
    }
    if (joiner.has_tail()) std::abort();  // the stream ends with a line end

    Cut split;
    std::vector<std::string> audio_got;
    for (const std::string& r : ready) {
        const noru::CutResult c = cut(r);
        if (c.is_audio) {
            audio_got.push_back(r);
            continue;
        }
        if (r.find("[AUDIO]") != std::string::npos) std::abort();  // joined to text
        split.add(c);
    }
    if (audio_got != audio_sent) std::abort();
    if (split.commands != whole.commands || split.renames != whole.renames ||
        !(split.offers == whole.offers))
        std::abort();
    return 0;
}
