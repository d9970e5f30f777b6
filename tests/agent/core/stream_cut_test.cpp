// Cutting one read into actions: a table of reads and what each must yield.
#include <gtest/gtest.h>

#include "core/stream_cut.h"

namespace noru {
namespace {

using Strings = std::vector<std::string>;

struct Case {
    const char* what;
    std::string read;
    Strings commands;
    Strings renames = {};
    std::vector<FileOffer> offers = {};
    bool port_query = false;
};

FileOffer offer(std::string url, std::string name = "", std::string xfer = "", bool clear = false,
                bool open = false, bool open_dir = false) {
    return FileOffer{std::move(url), std::move(name), std::move(xfer), clear, open, open_dir};
}

TEST(StreamCut, TextReads) {
    const Case cases[] = {
        {"two commands on two lines",
         "[CMD]lock_screen\n[CMD]usb_block|{\"block\": true}",
         {"lock_screen", "usb_block|{\"block\": true}"}},
        {"two commands back to back",
         "[CMD]__chat_open__[CMD]__raise_hand_block__|1",
         {"__chat_open__", "__raise_hand_block__|1"}},
        {"CR, CR LF and LF all end a command",
         "[CMD]a\r[CMD]b\r\n[CMD]c\n\n[CMD]d",
         {"a", "b", "c", "d"}},
        {"text after a line end is not part of the command", "[CMD]lock\nrest of line", {"lock"}},
        {"a bare CR ends a command too", "[CMD]lock\rrest of line", {"lock"}},
        {"commands trimmed, empty ones skipped", "[CMD]   [CMD]\t x \r\n[CMD]", {"x"}},
        {"text before the first marker ignored", "noise [CMD]lock", {"lock"}},
        {"argument keeps inner blanks",
         "[CMD]__chat_msg__|xin chào  bạn  \n",
         {"__chat_msg__|xin chào  bạn"}},
        {"invalid UTF-8 dropped",
         "[CMD]lo\xff"
         "ck\xc3",
         {"lock"}},
        {"a split command's first fragment is shortened", "[CMD]lock_scr", {"lock_scr"}},
        {"a split command's second fragment matches nothing", "een\n", {}},
        {"no marker at all", "hello world", {}},
        {"empty read", "", {}},
        {"markers are case-sensitive", "[cmd]lock", {}},
        {"port query", "__report_remote_ports__?", {}, {}, {}, true},
        {"port query with blanks around", " \r\n__report_remote_ports__?\r\n", {}, {}, {}, true},
        {"port query followed by another line is not one",
         "__report_remote_ports__?\n[CMD]lock",
         {"lock"}},
        {"port query behind a marker is a command",
         "[CMD]__report_remote_ports__?",
         {"__report_remote_ports__?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CutResult r = cut_read(c.read);
        EXPECT_FALSE(r.is_audio);
        EXPECT_EQ(r.commands, c.commands);
        EXPECT_EQ(r.renames, c.renames);
        EXPECT_EQ(r.offers, c.offers);
        EXPECT_EQ(r.port_query, c.port_query);
    }
}

TEST(StreamCut, RenameLines) {
    const Case cases[] = {
        {"double underscores", "__set_display_name__|  Lan  ", {}, {"Lan"}},
        {"single underscores", "_set_display_name_|Hai", {}, {"Hai"}},
        {"many underscores", "___set_display_name____|Ba", {}, {"Ba"}},
        {"name after the first bar only", "__set_display_name__|a|b", {}, {"a|b"}},
        {"blank name changes nothing", "__set_display_name__|   \t", {}, {}},
        {"no leading underscore", "set_display_name__|X", {}, {}},
        {"no trailing underscore", "__set_display_name|X", {}, {}},
        {"no bar", "__set_display_name__X", {}, {}},
        {"rename behind a marker is left to the command table",
         "[CMD]__set_display_name__|An",
         {"__set_display_name__|An"}},
        {"rename line and a command in one read",
         "__set_display_name__|An\r\n[CMD]lock",
         {"lock"},
         {"An"}},
        {"each line of a read",
         "__set_display_name__|A\n  _set_display_name_|B  \rx",
         {},
         {"A", "B"}},
        {"Unicode line separators split lines",
         "hello\xe2\x80\xa8__set_display_name__|Tú\xc2\x85z",
         {},
         {"Tú"}},
        {"vertical tab and file separator split lines",
         "a\x0b__set_display_name__|C\x1c"
         "b",
         {},
         {"C"}},
        {"not at the start of its line", "x __set_display_name__|D", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CutResult r = cut_read(c.read);
        EXPECT_EQ(r.renames, c.renames);
        EXPECT_EQ(r.commands, c.commands);
        EXPECT_TRUE(r.offers.empty());
    }
}

TEST(StreamCut, FileOffers) {
    const Case cases[] = {
        {"behind a marker: one offer, no command",
         "[CMD]__file_download__|http://10.0.0.1/f.bin|name=bai tap.docx|xfer=42",
         {},
         {},
         {offer("http://10.0.0.1/f.bin", "bai tap.docx", "42")}},
        {"bare, with every switch",
         "__file_download__|http://h/a|clear=1|open=yes|open_dir=on",
         {},
         {},
         {offer("http://h/a", "", "", true, true, true)}},
        {"keys trimmed and lower-cased, values trimmed, switches exact",
         "__file_download__|http://h/a| NAME = b.pdf |XFER=9|Clear=TRUE|open= true |open_dir=2",
         {},
         {},
         {offer("http://h/a", "b.pdf", "9", false, true, false)}},
        {"pieces without = and unknown keys ignored",
         "__file_download__|u|junk||=v|size=3|name=n",
         {},
         {},
         {offer("u", "n")}},
        {"URL only", "__file_download__|http://h/x", {}, {}, {offer("http://h/x")}},
        {"no URL: no offer", "__file_download__||name=x", {}, {}, {}},
        {"the rest ends at CR",
         "__file_download__|u|name=a\r[CMD]lock",
         {"lock"},
         {},
         {offer("u", "a")}},
        {"two offers, one per line, and a command",
         "[CMD]__file_download__|u1|xfer=1\n"
         "__file_download__|u2|xfer=2\n[CMD]x",
         {"x"},
         {},
         {offer("u1", "", "1"), offer("u2", "", "2")}},
        {"an offer inside other text", "abc __file_download__|u|name=z", {}, {}, {offer("u", "z")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CutResult r = cut_read(c.read);
        EXPECT_EQ(r.offers, c.offers);
        EXPECT_EQ(r.commands, c.commands);
    }
}

TEST(StreamCut, AudioReads) {
    struct AudioCase {
        const char* what;
        std::string read;
        bool is_audio;
        std::string payload;
    } cases[] = {
        {"everything after the marker, markers and all",
         "[AUDIO]" + std::string("\x01\x00\xff", 3) + "[CMD]lock\n", true,
         std::string("\x01\x00\xff", 3) + "[CMD]lock\n"},
        {"marker alone", "[AUDIO]", true, ""},
        {"marker not at the start: text", "x[AUDIO]\x01", false, ""},
        {"short prefix: text", "[AUDIO", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CutResult r = cut_read(c.read);
        EXPECT_EQ(r.is_audio, c.is_audio);
        EXPECT_EQ(r.audio, c.payload);
        if (c.is_audio) {
            EXPECT_TRUE(r.commands.empty());
            EXPECT_TRUE(r.renames.empty());
        }
    }
}

// The reads of a connection joined where a line was cut: each row is the reads as they came
// and what is handed on to be cut (a flush at the end hands on what still waits).
TEST(ReadJoiner, ReadsAreJoinedOnlyWhereALineWasCut) {
    const std::string audio = "[AUDIO]" + std::string("\x01\x00[CMD]x\n\x00", 10);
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
