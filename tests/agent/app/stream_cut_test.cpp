// Cutting one read into actions with the agent's own rows: a table of reads and what each must
// yield (the rows' own scans: bare renames, the port query, file offers; then the "[CMD]"
// commands for the table).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <QObject>

#include "app/command_table.h"
#include "app_fixtures.h"
#include "core/agent_context.h"
#include "core/control_loop.h"
#include "core/ports.h"
#include "core/profile.h"
#include "core/stream_cut.h"
#include "core/ui_bus.h"
#include "messages/receive_files.h"
#include "messages/transfers.h"

namespace noru {
namespace {

using Strings = std::vector<std::string>;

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

// One read cut with the table's rules, and what the rows that found something read from it.
struct CutResult {
    bool is_audio = false;
    std::string audio;
    std::vector<std::string> renames;
    bool port_query = false;
    std::vector<FileOffer> offers;
    std::vector<std::string> commands;
};

CutResult cut_read(const std::string& bytes) {
    const CommandTable& table = app::command_table();
    const noru::CutResult c = noru::cut_read(bytes, table.cut_rules());
    CutResult r;
    r.is_audio = c.is_audio;
    r.audio = c.audio;
    r.commands = c.commands;
    for (const FoundCommand& f : c.found) {
        const CommandDef& row = table.row(f.row);
        if (f.row == "bare_display_name") {
            r.renames.push_back(row.describe(row.parse(f.text))["name"].get<std::string>());
        } else if (f.row == "report_ports") {
            r.port_query = true;
        } else if (f.row == "file_download") {
            const auto d = receive_files::parse_offer(f.text);
            r.offers.push_back(
                FileOffer{d.url, d.suggested_name, d.xfer, d.clear, d.open_file, d.open_folder});
        } else {
            ADD_FAILURE() << "found for an unexpected row: " << f.row;
        }
    }
    return r;
}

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

// One read through the control loop's hooks with the real table: what the rows that find
// their own commands do on a real loopback connection, and that the "[CMD]" commands still
// come after them.
class HandleRead : public testing::Test {
  protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(pair_.open(&err)) << err;
        agent_.bus = &bus_;
        QObject::connect(&bus_, &UiBus::displayNameChanged,
                         [this](const QString& n) { shown_.push_back(n.toStdString()); });
        set_bound_ports(PortPair(14003, 15003));
    }
    void TearDown() override { set_bound_ports(PortPair(0, 0)); }

    ControlHooks hooks() {
        ControlHooks h;
        h.rules = app::command_table().cut_rules();
        h.dispatch_found = [this](const FoundCommand& f, const ConnectionPtr& c) {
            app::command_table().dispatch(f, CommandContext{c, agent_});
        };
        h.dispatch = [this](const std::string& c, const ConnectionPtr&) {
            std::lock_guard<std::mutex> lk(m_);
            commands_.push_back(c);
        };
        return h;
    }
    // What the agent wrote, up to `want` bytes (2 s at most).
    std::string received(size_t want) { return pair_.read(want); }
    bool nothing_sent() { return !pair_.peer.wait_readable(200); }

    test::ScopedHome home_;
    test::LoopbackPair pair_;
    UiBus bus_;
    AgentContext agent_;
    std::vector<std::string> shown_;
    std::mutex m_;
    std::vector<std::string> commands_;
};

TEST_F(HandleRead, BareRenameIsStoredAndAcknowledged) {
    testing::internal::CaptureStdout();
    handle_read("__set_display_name__|  Nguyễn Lan \r\n", pair_.conn, hooks());
    const std::string expect = "__set_display_name_ack__|Nguyễn Lan\n[ATTEND]Nguyễn Lan\n";
    EXPECT_EQ(received(expect.size()), expect);
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Nguyễn Lan"));
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The main window learns it through the bus (queued there; emitted here).
    EXPECT_EQ(shown_, std::vector<std::string>{"Nguyễn Lan"});
}

TEST_F(HandleRead, BlankRenameSendsNothing) {
    handle_read("__set_display_name__|   ", pair_.conn, hooks());
    EXPECT_TRUE(nothing_sent());
    EXPECT_FALSE(load_display_name());
    EXPECT_TRUE(shown_.empty());
}

TEST_F(HandleRead, PortQueryIsAnsweredOnlyWhenAlone) {
    handle_read("__report_remote_ports__?", pair_.conn, hooks());
    const std::string report = "__remote_ports__|14003|15003\n";
    EXPECT_EQ(received(report.size()), report);
    testing::internal::CaptureStdout();
    handle_read("__report_remote_ports__?\n[CMD]lock", pair_.conn, hooks());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(nothing_sent());
    EXPECT_EQ(commands_, std::vector<std::string>{"lock"});
}

TEST_F(HandleRead, OfferIsDownloadedByItsRowAndReportedOnTheCurrentConnection) {
    // Nothing listens on port 1: the download fails, and the report goes out on the
    // connection the registry holds when it ends.
    agent_.connections.set_current(pair_.conn);
    testing::internal::CaptureStdout();
    handle_read("[CMD]__file_download__|http://127.0.0.1:1/f|name=a.txt|xfer=5", pair_.conn,
                hooks());
    // The download thread loads libcurl and connects first: on a loaded machine that takes
    // longer than one read's limit, so the wait is for the line, bounded by the download's own
    // 20 s connect limit.
    std::string got;
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!pair_.peer.wait_readable(500)) continue;
        const long n = pair_.peer.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    agent_.connections.set_current(nullptr);
    // The download's thread is the agent's to join, as its clean-up does.
    EXPECT_TRUE(transfers::stop());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.rfind("[FILEERR]5|a.txt|", 0), 0u) << got;
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(printed.find("📥 Nhận lệnh"), std::string::npos) << printed;
}

TEST_F(HandleRead, AFailedAckIsPrintedAndTheReadGoesOn) {
    pair_.conn->close();
    testing::internal::CaptureStdout();
    handle_read("__set_display_name__|Minh\n[CMD]x", pair_.conn, hooks());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ack rename err: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("resend attend err: "), std::string::npos) << printed;
    EXPECT_EQ(commands_, std::vector<std::string>{"x"});
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Minh"));
}

}  // namespace
}  // namespace noru
