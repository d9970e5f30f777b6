#include "core/stream_cut.h"

#include "core/text.h"
#include "core/truthy.h"

namespace noru {

namespace {

const std::string kAudio = "[AUDIO]";
const std::string kCmd = "[CMD]";
const std::string kPortQuery = "__report_remote_ports__?";
const std::string kOffer = "__file_download__|";
const std::string kRenameWord = "set_display_name";

// One or more "_", "set_display_name", one or more "_", then "|": the name after that "|".
bool rename_line(const std::string& line, std::string* name) {
    size_t i = 0;
    while (i < line.size() && line[i] == '_') ++i;
    if (i == 0) return false;
    if (line.compare(i, kRenameWord.size(), kRenameWord) != 0) return false;
    i += kRenameWord.size();
    size_t u = i;
    while (i < line.size() && line[i] == '_') ++i;
    if (i == u || i >= line.size() || line[i] != '|') return false;
    *name = trim(line.substr(i + 1));
    return true;
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

void scan_offers(const std::string& text, std::vector<FileOffer>& offers) {
    size_t pos = 0;
    while ((pos = text.find(kOffer, pos)) != std::string::npos) {
        size_t url_start = pos + kOffer.size();
        size_t i = url_start;
        while (i < text.size() && text[i] != '|' && !is_line_end(text[i])) ++i;
        if (i == url_start) {
            // No URL: not an offer; look for the next marker after this one.
            pos = url_start;
            continue;
        }
        FileOffer o;
        o.url = text.substr(url_start, i - url_start);
        size_t rest_start = i;
        while (i < text.size() && !is_line_end(text[i])) ++i;
        for (const std::string& raw : split(text.substr(rest_start, i - rest_start), '|')) {
            std::string piece = trim(raw);
            size_t eq = piece.find('=');
            if (piece.empty() || eq == std::string::npos) continue;
            std::string key = lower_ascii(trim(piece.substr(0, eq)));
            std::string value = trim(piece.substr(eq + 1));
            if (key == "name")
                o.name = value;
            else if (key == "xfer")
                o.xfer = value;
            else if (key == "clear")
                o.clear = is_truthy(value);
            else if (key == "open")
                o.open = is_truthy(value);
            else if (key == "open_dir")
                o.open_dir = is_truthy(value);
        }
        offers.push_back(std::move(o));
        pos = i;
    }
}

void scan_commands(const std::string& text, std::vector<std::string>& commands) {
    size_t pos = text.find(kCmd);
    while (pos != std::string::npos) {
        size_t start = pos + kCmd.size();
        size_t next = text.find(kCmd, start);
        size_t end = start;
        while (end < text.size() && end != next && !is_line_end(text[end])) ++end;
        std::string cmd = trim(text.substr(start, end - start));
        if (!cmd.empty() && !starts_with(cmd, kOffer)) commands.push_back(std::move(cmd));
        pos = next;
    }
}

size_t last_line_end(const std::string& s) {
    return s.find_last_of("\r\n");
}

}  // namespace

bool ReadJoiner::feed(std::string bytes, std::vector<std::string>& ready) {
    if (bytes.empty()) return true;
    if (starts_with(bytes, kAudio)) {
        flush(ready);
        ready.push_back(std::move(bytes));
        return true;
    }
    const size_t end = last_line_end(bytes);
    if (tail_.empty()) {
        // A read that ends a line is cut as it stands; one that does not waits whole, so that
        // once complete it is still one read (the port query is a read's whole text).
        if (end + 1 == bytes.size())
            ready.push_back(std::move(bytes));
        else
            tail_ = std::move(bytes);
    } else if (end == std::string::npos) {
        tail_ += bytes;
    } else {
        tail_.append(bytes, 0, end + 1);
        ready.push_back(std::move(tail_));
        tail_.assign(bytes, end + 1, std::string::npos);
    }
    if (tail_.size() <= kMaxTail) return true;
    tail_.clear();
    return false;
}

void ReadJoiner::flush(std::vector<std::string>& ready) {
    if (tail_.empty()) return;
    ready.push_back(std::move(tail_));
    tail_.clear();
}

CutResult cut_read(const std::string& bytes) {
    CutResult r;
    try {
        if (starts_with(bytes, kAudio)) {
            r.is_audio = true;
            r.audio = bytes.substr(kAudio.size());
            return r;
        }
        const std::string text = trim(utf8_sanitize(bytes));
        for (const std::string& raw_line : split_lines(text)) {
            std::string name;
            if (rename_line(trim(raw_line), &name) && !name.empty())
                r.renames.push_back(std::move(name));
        }
        if (text == kPortQuery) {
            r.port_query = true;
            return r;
        }
        scan_offers(text, r.offers);
        scan_commands(text, r.commands);
    } catch (...) {
        // Only allocation can fail here; whatever was cut so far stands.
    }
    return r;
}

}  // namespace noru
