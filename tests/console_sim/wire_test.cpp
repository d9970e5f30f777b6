// The simulator's reading of the agent's stream, checked piece by piece.
#include "wire.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "console_sim/jpeg_fixture.h"
#include "sha256.h"

namespace {

using noru::sim::Inbound;
using noru::sim::InboundSplitter;

std::string frame(const std::string& body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string h = "[SCREEN]";
    h += static_cast<char>(n >> 24);
    h += static_cast<char>((n >> 16) & 0xFF);
    h += static_cast<char>((n >> 8) & 0xFF);
    h += static_cast<char>(n & 0xFF);
    return h + body;
}

// "L:" + text for a line, "S:" + body for a frame, "B:" + length for a broken frame.
std::vector<std::string> describe(const std::vector<Inbound>& in) {
    std::vector<std::string> out;
    for (const auto& m : in) {
        switch (m.type) {
            case Inbound::Type::line:
                out.push_back("L:" + m.text);
                break;
            case Inbound::Type::screen:
                out.push_back("S:" + m.text);
                break;
            case Inbound::Type::bad_frame:
                out.push_back("B:" + std::to_string(m.length));
                break;
        }
    }
    return out;
}

struct SplitCase {
    const char* what;
    std::string stream;
    std::vector<std::string> expected;
    size_t left_over;
};

TEST(InboundSplitter, CutsLinesAndFramesWhateverTheReadSizes) {
    std::string jpegish = std::string("\xFF\xD8\n\n[CMD]x\n\xFF\xD9", 11);
    const SplitCase cases[] = {
        {"handshake then port report",
         "Nam\n[CID]abc\n__remote_ports__|14000|15000\n",
         {"L:Nam", "L:[CID]abc", "L:__remote_ports__|14000|15000"},
         0},
        {"CR LF line end loses the CR", "a\r\nb\n", {"L:a", "L:b"}, 0},
        {"frame whose bytes hold line ends",
         frame(jpegish) + "[CHAT] hi\n",
         {"S:" + jpegish, "L:[CHAT] hi"},
         0},
        {"frame between lines", "x\n" + frame("JPEG") + "y\n", {"L:x", "S:JPEG", "L:y"}, 0},
        {"empty frame", frame("") + "z\n", {"S:", "L:z"}, 0},
        {"unfinished line stays buffered", "abc\nde", {"L:abc"}, 2},
        {"unfinished frame stays buffered", frame("0123456789").substr(0, 15), {}, 15},
        {"marker inside a line is text", "say [SCREEN] now\n", {"L:say [SCREEN] now"}, 0},
        {"absurd frame length drops the rest",
         std::string("[SCREEN]\xFF\xFF\xFF\xFFjunk\n", 17),
         {"B:4294967295"},
         0},
    };
    for (const auto& c : cases) {
        // All at once, then one byte per read: the result must not depend on the cuts.
        for (size_t step : {c.stream.size() ? c.stream.size() : size_t(1), size_t(1), size_t(5)}) {
            InboundSplitter s;
            std::vector<Inbound> got;
            for (size_t i = 0; i < c.stream.size(); i += step)
                s.feed(c.stream.data() + i, std::min(step, c.stream.size() - i), got);
            EXPECT_EQ(describe(got), c.expected) << c.what << " (reads of " << step << ")";
            EXPECT_EQ(s.buffered(), c.left_over) << c.what << " (reads of " << step << ")";
        }
    }
}

TEST(ClassifyLine, NamesEveryMarker) {
    struct Case {
        std::string line;
        bool first;
        std::string kind, payload;
    } cases[] = {
        {"Nguyễn Văn A", true, "NAME", "Nguyễn Văn A"},
        {"Nguyễn Văn A", false, "LINE", "Nguyễn Văn A"},
        {"[CID]1b4e", false, "CID", "1b4e"},
        {"[HOST]pc-07", false, "HOST", "pc-07"},
        {"[LOGIN]hs07", false, "LOGIN", "hs07"},
        {"[ATTEND]An", false, "ATTEND", "An"},
        {"[CHAT] xin chào", false, "CHAT", "xin chào"},
        {"[CHAT]x", false, "LINE", "[CHAT]x"},
        {"[CMD]__raise_hand__", false, "CMD", "__raise_hand__"},
        {"[FILEOK]7|a.txt", false, "FILEOK", "7|a.txt"},
        {"[FILEERR]7|a.txt|boom", false, "FILEERR", "7|a.txt|boom"},
        {"__remote_ports__|14000|15000", false, "PORTS", "14000 15000"},
        {"__set_display_name_ack__|An", false, "LINE", "__set_display_name_ack__|An"},
        {"__collect_list_resp__|xfer=7|files=[\"a\"]", false, "COLLECTLIST",
         "xfer=7|files=[\"a\"]"},
        {"__collect_done__|xfer=7|ok=0|err=x", false, "COLLECTDONE", "xfer=7|ok=0|err=x"},
    };
    for (const auto& c : cases) {
        auto k = noru::sim::classify_line(c.line, c.first);
        EXPECT_EQ(k.kind, c.kind) << c.line;
        EXPECT_EQ(k.payload, c.payload) << c.line;
    }
}

using noru::test::make_jpeg;

TEST(JpegSize, ReadsTheFrameHeader) {
    std::string j = make_jpeg(37, 21);
    ASSERT_FALSE(j.empty());
    int w = 0, h = 0;
    ASSERT_TRUE(noru::sim::jpeg_size(j, &w, &h));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);

    for (const std::string& bad : {std::string(), std::string("JPEG"), j.substr(0, 20),
                                   std::string("\xFF\xD8\xFF\xD9", 4)}) {
        EXPECT_FALSE(noru::sim::jpeg_size(bad, &w, &h)) << bad.size() << " bytes";
    }
}

TEST(DecodeEscapes, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},           {"a\\nb", "a\nb"},
        {"\\r\\n\\t", "\r\n\t"},      {"\\\\n", "\\n"},
        {"\\x41\\x0a", "A\n"},        {"nul\\0", std::string("nul\0", 4)},
        {"cut\\x4", "cut\\x4"},       {"bad\\xZZ", "bad\\xZZ"},
        {"unknown\\q", "unknown\\q"}, {"trailing\\", "trailing\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(noru::sim::decode_escapes(c.in), c.out) << c.in;
}

TEST(DiscoveryReply, FieldsInOrderAndUuidOnlyWhenSet) {
    EXPECT_EQ(noru::sim::discovery_reply("10.0.0.2", "5000", "Phòng 1", "10", "u-1"),
              "I_AM_SERVER;10.0.0.2;5000;name=Phòng 1;prio=10;uuid=u-1");
    EXPECT_EQ(noru::sim::discovery_reply("", "5000", "P", "0", ""),
              "I_AM_SERVER;;5000;name=P;prio=0");
}

// The transfer headers as the receivers read them: members flattened, strings decoded.
TEST(ParseFlatJson, ReadsTheHeadersAndRefusesWhatIsNotAnObject) {
    struct Case {
        std::string text;
        bool ok;
        std::map<std::string, std::string> members;
    } cases[] = {
        {R"({"filename": "bài 1.docx", "size": 12, "student": {"name": "An", "computer": "PC"}})",
         true,
         {{"filename", "bài 1.docx"},
          {"size", "12"},
          {"student.name", "An"},
          {"student.computer", "PC"}}},
        {R"({"name": "b\u00e0i n\u1ed9p.docx", "size": 3})",
         true,
         {{"name", "bài nộp.docx"}, {"size", "3"}}},
        {R"({"name": "\ud83d\ude00\"\\\/\n", "size": 0})",
         true,
         {{"name", "😀\"\\/\n"}, {"size", "0"}}},
        {R"( {"a":true,"b":null,"c":-1.5e3} )",
         true,
         {{"a", "true"}, {"b", "null"}, {"c", "-1.5e3"}}},
        {"{}", true, {}},
        {R"({"a": [1]})", false, {}},
        {R"({"a": "\ud83d"})", false, {}},
        {R"({"a": "\x"})", false, {}},
        {R"({"a": 1} x)", false, {}},
        {R"({"a": 1)", false, {}},
        {R"({"a" 1})", false, {}},
        {"[]", false, {}},
        {"", false, {}},
        {"{\"a\": \"raw\nline\"}", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::map<std::string, std::string> m;
        std::string err;
        EXPECT_EQ(noru::sim::parse_flat_json(c.text, &m, &err), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(m, c.members);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
}

TEST(ParseStringArray, DecodesTheNamesOfACollectList) {
    std::vector<std::string> v;
    std::string err;
    ASSERT_TRUE(noru::sim::parse_string_array(R"(["b\u00e0i.txt", "a b.txt"])", &v, &err)) << err;
    EXPECT_EQ(v, (std::vector<std::string>{"bài.txt", "a b.txt"}));
    ASSERT_TRUE(noru::sim::parse_string_array("[]", &v, &err));
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(noru::sim::parse_string_array("[1]", &v, &err));
    EXPECT_FALSE(noru::sim::parse_string_array(R"(["a",])", &v, &err));
}

TEST(PercentEncode, KeepsOnlyTheUnreservedCharacters) {
    EXPECT_EQ(noru::sim::percent_encode("bài 1.docx"), "b%C3%A0i%201.docx");
    EXPECT_EQ(noru::sim::percent_encode("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(noru::sim::percent_encode("a/b?c"), "a%2Fb%3Fc");
}

TEST(Sha256, StandardVectorsInOnePieceAndInMany) {
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 20));
        EXPECT_EQ(noru::sim::sha256_hex(c.data), c.digest);
        // Fed in uneven pieces, across block boundaries.
        noru::sim::Sha256 h;
        size_t at = 0, piece = 1;
        while (at < c.data.size()) {
            const size_t n = std::min(piece, c.data.size() - at);
            h.add(c.data.data() + at, n);
            at += n;
            piece = piece * 3 % 97 + 1;
        }
        EXPECT_EQ(h.hex(), c.digest);
    }
}

}  // namespace
