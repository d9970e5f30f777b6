// The stream cutter's own machinery: the scans a row gives it, in their order, and the reads of
// a connection joined again. What the agent's rows look for is checked with the real table in
// tests/agent/app/stream_cut_test.cpp.
#include <gtest/gtest.h>

#include "core/stream_cut.h"

namespace noru {
namespace {

using Strings = std::vector<std::string>;
using Found = std::vector<FoundCommand>;

// A toy set of rules: lines that start with "!", the whole text "?", and "@" anywhere when
// something follows it.
CutRules toy_rules() {
    CutRules r;
    r.lines.push_back({"bang", [](const std::string& l) { return l[0] == '!'; }});
    r.whole.push_back({"ask", "?"});
    r.anywhere.push_back({"at", "@", [](const std::string& t) { return t.size() > 1; }});
    return r;
}

TEST(StreamCut, TheScansRunInTheirOrderAndHandTheirRowWhatTheyFound) {
    struct Case {
        const char* what;
        std::string read;
        Found found;
        Strings commands;
    } cases[] = {
        {"lines, then anywhere, then the markers, whatever their place in the read",
         "[CMD]x @a\n  !b  \r[CMD]y",
         {{"bang", "!b"}, {"at", "@a"}},
         {"x @a", "y"}},
        {"the whole text ends the read", " ?\r\n", {{"ask", "?"}}, {}},
        {"the whole text beside another line is not one", "?\n[CMD]z", {}, {"z"}},
        {"behind a marker the whole text is a command", "[CMD]?", {}, {"?"}},
        {"a marker command that starts with an anywhere marker was taken by it",
         "[CMD]@b|c[CMD]q",
         {{"at", "@b|c[CMD]q"}},
         {"q"}},
        {"an anywhere find the rule refuses: the search goes on after its marker",
         "@\n@@c",
         {{"at", "@@c"}},
         {}},
        {"no rules: only the markers", "[CMD]a", {}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CutResult r = cut_read(c.read, toy_rules());
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.commands, c.commands);
    }
    const CutResult plain = cut_read("!x\n?\n[CMD]a");
    EXPECT_TRUE(plain.found.empty());
    EXPECT_EQ(plain.commands, Strings{"a"});
}

// The reads of a connection joined where a line was cut: each row is the reads as they came
// and what is handed on to be cut (a flush at the end hands on what still waits).
TEST(ReadJoiner, ReadsAreJoinedOnlyWhereALineWasCut) {
    const std::string audio = "[AUDIO]" + std::string("\x01\x00[CMD]x\n", 9);
    struct JoinCase {
        const char* what;
        Strings reads;
        Strings ready;        // before the flush
        Strings after_flush;  // what the flush adds
    } cases[] = {
        {"a read ending its line is cut by itself",
         {"[CMD]a\n[CMD]b\n", "[CMD]c\r"},
         {"[CMD]a\n[CMD]b\n", "[CMD]c\r"},
         {}},
        {"a command over three reads is one read",
         {"[CMD]__netfilter_apply__|{\"mode\":", "\"allow\",\"whitelist\":", "[\"a\"]}\n"},
         {"[CMD]__netfilter_apply__|{\"mode\":\"allow\",\"whitelist\":[\"a\"]}\n"},
         {}},
        {"the rest after the last line end waits in turn",
         {"[CMD]lock_scr", "een\n[CMD]usb"},
         {"[CMD]lock_screen\n"},
         {"[CMD]usb"}},
        {"a split marker is joined", {"[CM", "D]x\n"}, {"[CMD]x\n"}, {}},
        {"an unfinished read waits whole, so a port query stays a read's whole text",
         {"__report_remote_ports__?\n[CMD]lo", "ck\n"},
         {"__report_remote_ports__?\n[CMD]lock\n"},
         {}},
        {"nothing completes it: the flush hands it on as it stands",
         {"[CMD]lock_screen"},
         {},
         {"[CMD]lock_screen"}},
        {"an audio read is never joined: the text before it goes first",
         {"[CMD]ch", audio, "at\n"},
         {"[CMD]ch", audio, "at\n"},
         {}},
        {"audio at a line end", {"[CMD]a\n", audio, audio}, {"[CMD]a\n", audio, audio}, {}},
        {"audio bytes after a line end in one read stay text",
         {"[CMD]a", "b\n[AUDIO]x\n"},
         {"[CMD]ab\n[AUDIO]x\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadJoiner j;
        Strings ready;
        for (const std::string& r : c.reads) EXPECT_TRUE(j.feed(r, ready));
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(j.has_tail(), !c.after_flush.empty());
        ready.clear();
        j.flush(ready);
        EXPECT_EQ(ready, c.after_flush);
    }
}

TEST(ReadJoiner, TextPastTheBoundWithoutALineEndIsRefused) {
    ReadJoiner j;
    Strings ready;
    const std::string piece(4096, 'a');
    size_t fed = 0;
    bool ok = j.feed("[CMD]a\n[CMD]", ready);
    while (ok && fed <= ReadJoiner::kMaxTail) {
        ok = j.feed(piece, ready);
        fed += piece.size();
    }
    EXPECT_FALSE(ok);
    EXPECT_GT(fed, ReadJoiner::kMaxTail - 4096);
    EXPECT_FALSE(j.has_tail());  // dropped, not kept
    EXPECT_TRUE(ready.empty());  // the read waited whole, so its first command never ran
}

}  // namespace
}  // namespace noru
