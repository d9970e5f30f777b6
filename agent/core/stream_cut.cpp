#include "core/stream_cut.h"

#include "core/text.h"

namespace noru {

namespace {

const std::string kAudio = "[AUDIO]";
const std::string kCmd = "[CMD]";

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

void scan_lines(const std::string& text, const CutRules& rules, std::vector<FoundCommand>& found) {
    if (rules.lines.empty()) return;
    for (const std::string& raw_line : split_lines(text)) {
        const std::string line = trim(raw_line);
        if (line.empty()) continue;
        for (const CutRules::Line& rule : rules.lines) {
            if (rule.takes && rule.takes(line)) {
                found.push_back({rule.row, line});
                break;
            }
        }
    }
}

// Each marker with the rest of its line (up to CR, LF or the end of the text).
void scan_anywhere(const std::string& text, const CutRules::Anywhere& rule,
                   std::vector<FoundCommand>& found) {
    if (rule.marker.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(rule.marker, pos)) != std::string::npos) {
        size_t end = pos + rule.marker.size();
        while (end < text.size() && !is_line_end(text[end])) ++end;
        std::string found_text = text.substr(pos, end - pos);
        if (rule.takes && !rule.takes(found_text)) {
            // Not one: look for the next marker after this one.
            pos += rule.marker.size();
            continue;
        }
        found.push_back({rule.row, std::move(found_text)});
        pos = end;
    }
}

bool taken_by_a_scan(const std::string& cmd, const CutRules& rules) {
    for (const CutRules::Anywhere& a : rules.anywhere)
        if (!a.marker.empty() && starts_with(cmd, a.marker)) return true;
    return false;
}

void scan_commands(const std::string& text, const CutRules& rules,
                   std::vector<std::string>& commands) {
    size_t pos = text.find(kCmd);
    while (pos != std::string::npos) {
        size_t start = pos + kCmd.size();
        size_t next = text.find(kCmd, start);
        size_t end = start;
        while (end < text.size() && end != next && !is_line_end(text[end])) ++end;
        std::string cmd = trim(text.substr(start, end - start));
        if (!cmd.empty() && !taken_by_a_scan(cmd, rules)) commands.push_back(std::move(cmd));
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

CutResult cut_read(const std::string& bytes, const CutRules& rules) {
    CutResult r;
    try {
        if (starts_with(bytes, kAudio)) {
            r.is_audio = true;
            r.audio = bytes.substr(kAudio.size());
            return r;
        }
        const std::string text = trim(utf8_sanitize(bytes));
        scan_lines(text, rules, r.found);
        for (const CutRules::Whole& w : rules.whole) {
            if (text == w.text) {
                r.found.push_back({w.row, text});
                return r;
            }
        }
        for (const CutRules::Anywhere& a : rules.anywhere) scan_anywhere(text, a, r.found);
        scan_commands(text, rules, r.commands);
    } catch (...) {
        // Only allocation (or a rule's own check) can fail here; whatever was cut so far
        // stands.
    }
    return r;
}

}  // namespace noru
