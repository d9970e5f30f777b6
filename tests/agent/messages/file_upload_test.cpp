// Files to the teacher: the wire forms as tables, then the student's send and the collection
// against the console simulator (a real program on loopback that reads the formats itself).
#include "messages/file_upload.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console_sim/sim_console.h"
#include "messages/transfers.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "transfer_fixtures.h"

namespace noru::file_upload {
namespace {

using namespace std::chrono_literals;

TEST(FileUploadWire, SendHeaderIsUtf8WithTheSeparatorsOfTheConsole) {
    EXPECT_EQ(send_header("bài 1.docx", 12, "Nguyễn An", "PC-01"),
              "{\"filename\": \"bài 1.docx\", \"size\": 12, \"student\": {\"name\": \"Nguyễn An\", "
              "\"computer\": \"PC-01\"}}\n\n");
    EXPECT_EQ(send_header("a\"b\\c.txt", 0, "", ""),
              "{\"filename\": \"a\\\"b\\\\c.txt\", \"size\": 0, \"student\": {\"name\": \"\", "
              "\"computer\": \"\"}}\n\n");
    EXPECT_EQ(send_header("x", 1099511627776ULL, "s", "c"),
              "{\"filename\": \"x\", \"size\": 1099511627776, \"student\": {\"name\": \"s\", "
              "\"computer\": \"c\"}}\n\n");
}

TEST(FileUploadWire, CollectHeaderAndListAreAsciiOnly) {
    EXPECT_EQ(collect_header("bài nộp.docx", 12),
              "{\"name\": \"b\\u00e0i n\\u1ed9p.docx\", \"size\": 12}\n\n");
    EXPECT_EQ(collect_header("😀.txt", 1), "{\"name\": \"\\ud83d\\ude00.txt\", \"size\": 1}\n\n");
    EXPECT_EQ(collect_list_line("7", {"bài.txt", "a b.txt", "x.part"}),
              "__collect_list_resp__|xfer=7|files=[\"b\\u00e0i.txt\", \"a b.txt\", \"x.part\"]\n");
    EXPECT_EQ(collect_list_line("", {}), "__collect_list_resp__|xfer=|files=[]\n");
}

TEST(FileUploadWire, CollectDoneCarriesTheErrorOnOneLineWithSlashesForBars) {
    std::string long_err(299, 'e');
    long_err += "ộ|tail";
    struct Case {
        std::string xfer, error, line;
    } cases[] = {
        {"7", "", "__collect_done__|xfer=7|ok=1|err=\n"},
        {"7", "a|b|c", "__collect_done__|xfer=7|ok=0|err=a/b/c\n"},
        {"", "line\nbreak", "__collect_done__|xfer=|ok=0|err=line break\n"},
        {"x", long_err, "__collect_done__|xfer=x|ok=0|err=" + std::string(299, 'e') + "ộ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(collect_done_line(c.xfer, c.error), c.line);
    }
}

TEST(FileUploadWire, CollectSourceNeverLeavesTheFolder) {
    const std::string d = "/t/transfer_files";
    struct Case {
        const char* file;
        std::string source;  // empty: refused
    } cases[] = {
        {"bài 1.docx", platform::path_join(d, "bài 1.docx")},
        {"sub/a.txt", platform::path_join(d, "a.txt")},
        {"../../etc/passwd", platform::path_join(d, "passwd")},
        {"..\\..\\boot.ini", platform::path_join(d, "boot.ini")},
        {"C:\\Users\\an\\x.doc", platform::path_join(d, "x.doc")},
        {"/etc/shadow", platform::path_join(d, "shadow")},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"a/", ""},
        {"..\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(collect_source(d, c.file), c.source);
    }
}

TEST(FileUploadWire, ListingHoldsThePlainFilesOnly) {
    test::TempDir dir;
    const std::string folder = dir.file("NORU/transfer_files");
    EXPECT_TRUE(list_transfer_files(folder).empty());
    EXPECT_EQ(platform::file_info(folder).type, platform::EntryType::directory);  // created
    test::write_file(platform::path_join(folder, "bài 1.docx"), "1");
    test::write_file(platform::path_join(folder, "b.bin.part"), "2");
    platform::make_dirs(platform::path_join(folder, "sub"));
    test::write_file(platform::path_join(folder, "sub/inner.txt"), "3");
    std::vector<std::string> got = list_transfer_files(folder);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"b.bin.part", "bài 1.docx"}));
}

// Records what the send tells the student, in order.
struct UiLog {
    std::mutex m;
    std::vector<std::string> events;
    UploadUi ui() {
        UploadUi u;
        u.info = [this](const std::string& t, const std::string& x) {
            add("info " + t + " / " + x);
        };
        u.show_progress = [this](const std::string& k, const std::string& t, const std::string& x) {
            add("show " + k + " " + t + " / " + x);
        };
        u.close_progress = [this](const std::string& k) { add("close " + k); };
        return u;
    }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lk(m);
        events.push_back(e);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(m);
        return std::exchange(events, {});
    }
};

class WithConsole : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.proc.dump();
        platform::make_dirs(folder_);
        saved_user_ = platform::env_get("USERNAME");
        platform::env_set("USERNAME", "hs_an");
        // The profile's display name must not come from the machine's own profile.
        for (const char* var : {"HOME", "LOCALAPPDATA"}) {
            saved_home_.emplace_back(var, platform::env_get(var));
            platform::env_set(var, home_.path());
        }
    }
    void TearDown() override {
        transfers::stop();
        if (saved_user_)
            platform::env_set("USERNAME", *saved_user_);
        else
            platform::env_unset("USERNAME");
        for (auto& [var, val] : saved_home_) {
            if (val)
                platform::env_set(var, *val);
            else
                platform::env_unset(var);
        }
    }

    SendSettings send_settings(int timeout_ms = 5000) {
        SendSettings s;
        s.port = sim_.file;
        s.timeout_ms = timeout_ms;
        return s;
    }
    CollectSettings collect_settings() {
        CollectSettings s;
        s.folder = folder_;
        s.connect_timeout_ms = 5000;
        s.send_timeout_ms = 5000;
        return s;
    }
    CollectRequest collect(const std::string& file, long long port = -1) {
        CollectRequest r;
        r.xfer = "9";
        r.host = "127.0.0.1";
        r.port = port < 0 ? sim_.collect : port;
        r.file = file;
        return r;
    }

    test::SimConsole sim_;
    test::TempDir dir_, home_;
    const std::string folder_ = dir_.file("transfer_files");
    std::optional<std::string> saved_user_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_home_;
    UiLog log_;
};

TEST_F(WithConsole, SendDeliversTheFileWithAPlainUtf8HeaderAndTellsTheStudent) {
    const std::string body = test::filler_bytes(200000, 3);
    const std::string path = dir_.file("bài tập 1.txt");
    test::write_file(path, body);
    upload_file_to_teacher(path, "127.0.0.1", log_.ui(), send_settings());

    auto hdr = sim_.wait("FILEHDR 1 ");
    ASSERT_TRUE(hdr) << sim_.proc.dump();
    EXPECT_EQ(*hdr,
              "FILEHDR 1 {\"filename\": \"bài tập 1.txt\", \"size\": 200000, \"student\": "
              "{\"name\": \"hs_an\", \"computer\": \"" +
                  platform::computer_name() + "\"}}");
    auto recv = sim_.wait("FILERECV 1 ");
    ASSERT_TRUE(recv) << sim_.proc.dump();
    EXPECT_EQ(*recv, "FILERECV 1 name=bài tập 1.txt size=200000 sha256=" + test::sha256_hex(body) +
                         " student=hs_an computer=" + platform::computer_name());
    EXPECT_EQ(log_.take(), (std::vector<std::string>{
                               "show sendfile Gửi tệp / ⏫ Đang gửi: bài tập 1.txt (200000 bytes)",
                               "close sendfile",
                               "info Gửi tệp / ✅ Đã gửi: bài tập 1.txt",
                           }));
}

TEST_F(WithConsole, TheConsolesReplyDecidesWhatTheStudentIsTold) {
    const std::string path = dir_.file("a.txt");
    test::write_file(path, "abc");
    struct Case {
        const char* reply;  // the simulator's file_reply
        int timeout_ms;
        const char* told;
    } cases[] = {
        {"OK saved", 5000, "✅ Đã gửi: a.txt"},
        {"\\t OK\\n", 5000, "✅ Đã gửi: a.txt"},  // trimmed first
        {"ERR disk full", 5000, "⚠️ Gửi xong nhưng phản hồi lạ: ERR disk full"},
        {"ok", 5000, "⚠️ Gửi xong nhưng phản hồi lạ: ok"},
        {"\\xff\\xfeOK", 5000, "✅ Đã gửi: a.txt"},  // invalid bytes dropped
        // Takes the file, never answers: after the limit the reply counts as empty.
        {"none", 700, "⚠️ Gửi xong nhưng phản hồi lạ: (trống)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const size_t from = sim_.proc.line_count();
        sim_.directive(std::string("file_reply ") + c.reply);
        ASSERT_TRUE(sim_.wait(std::string("FILEREPLY ") + c.reply, 5s, from));
        const auto t0 = std::chrono::steady_clock::now();
        upload_file_to_teacher(path, "127.0.0.1", log_.ui(), send_settings(c.timeout_ms));
        const auto took = std::chrono::steady_clock::now() - t0;
        const auto events = log_.take();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2], std::string("info Gửi tệp / ") + c.told);
        if (std::string(c.reply) == "none") {
            EXPECT_GE(took, 650ms);
            EXPECT_LT(took, 5s);
        }
    }
}

TEST_F(WithConsole, SendFailuresSayWhyAndMissingFilesOpenNoConnection) {
    // Nothing listens on this port.
    uint16_t closed_port;
    {
        auto l = platform::TcpListener::listen("127.0.0.1", 0, 1, false);
        closed_port = l.port();
    }
    const std::string path = dir_.file("b.txt");
    test::write_file(path, "b");
    SendSettings s = send_settings();
    s.port = closed_port;
    upload_file_to_teacher(path, "127.0.0.1", log_.ui(), s);
    auto e = log_.take();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].rfind("show sendfile", 0), 0u);
    EXPECT_EQ(e[1], "close sendfile");
    EXPECT_EQ(e[2].rfind("info Gửi tệp / ❌ Lỗi gửi tệp: ", 0), 0u) << e[2];
    EXPECT_GT(e[2].size(), std::string("info Gửi tệp / ❌ Lỗi gửi tệp: ").size());

    upload_file_to_teacher(dir_.file("missing.txt"), "127.0.0.1", log_.ui(), send_settings());
    e = log_.take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "close sendfile");
    EXPECT_EQ(e[1], "info Gửi tệp / ❌ Lỗi gửi tệp: file not found: " + dir_.file("missing.txt"));

    upload_file_to_teacher(dir_.path(), "127.0.0.1", log_.ui(), send_settings());
    e = log_.take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1], "info Gửi tệp / ❌ Lỗi gửi tệp: not a regular file: " + dir_.path());

    upload_file_to_teacher(path, "", log_.ui(), send_settings());
    EXPECT_EQ(log_.take(),
              (std::vector<std::string>{"info Gửi tệp / ❌ Chưa xác định IP máy giáo viên."}));

    // None of these reached the console: its first connection is the next one.
    upload_file_to_teacher(path, "127.0.0.1", log_.ui(), send_settings());
    EXPECT_TRUE(sim_.wait("FILERECV 1 name=b.txt size=1 "));
    EXPECT_TRUE(sim_.lines_with("FILEFAIL").empty()) << sim_.proc.dump();
}

TEST_F(WithConsole, CollectPushesTheFileWithAnAsciiHeader) {
    const std::string body = test::filler_bytes(300000, 5);
    test::write_file(platform::path_join(folder_, "bài nộp.docx"), body);
    EXPECT_EQ(upload_collect(collect("bài nộp.docx"), collect_settings()), "");
    auto hdr = sim_.wait("COLLECTHDR 1 ");
    ASSERT_TRUE(hdr) << sim_.proc.dump();
    EXPECT_EQ(*hdr, "COLLECTHDR 1 {\"name\": \"b\\u00e0i n\\u1ed9p.docx\", \"size\": 300000}");
    auto got = sim_.wait("COLLECTED 1 ");
    ASSERT_TRUE(got) << sim_.proc.dump();
    EXPECT_EQ(*got, "COLLECTED 1 name=bài nộp.docx size=300000 sha256=" + test::sha256_hex(body));
}

TEST_F(WithConsole, CollectFailuresConnectNowhere) {
    test::write_file(dir_.file("secret.txt"), "outside the folder");
    test::write_file(platform::path_join(folder_, "ok.txt"), "ok");
    platform::make_dirs(platform::path_join(folder_, "sub"));
    struct Case {
        CollectRequest r;
        std::string error;
    } cases[] = {
        {collect("missing.docx"),
         "file not found: " + platform::path_join(folder_, "missing.docx")},
        {collect("../secret.txt"), "file not found: " + platform::path_join(folder_, "secret.txt")},
        {collect(".."), "invalid file name: '..'"},
        {collect("sub"), "not a regular file: " + platform::path_join(folder_, "sub")},
        {collect("ok.txt", 0), "invalid port: 0"},
        {collect("ok.txt", 70000), "invalid port: 70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(upload_collect(c.r, collect_settings()), c.error);
    }
    EXPECT_EQ(upload_collect(collect("ok.txt"), collect_settings()), "");
    EXPECT_TRUE(sim_.wait("COLLECTED 1 name=ok.txt size=2 ")) << sim_.proc.dump();
    EXPECT_TRUE(sim_.lines_with("COLLECTFAIL").empty()) << sim_.proc.dump();
}

TEST_F(WithConsole, CollectReportGoesOnTheRequestingConnection) {
    test::write_file(platform::path_join(folder_, "r.txt"), "r");
    test::LoopbackPair pair;
    std::string err;
    ASSERT_TRUE(pair.open(&err)) << err;

    CollectRequest bad = collect("r.txt", 0);
    bad.xfer = "x|1";
    start_collect(bad, pair.conn, collect_settings());
    const std::string failed = "__collect_done__|xfer=x|1|ok=0|err=invalid port: 0\n";
    EXPECT_EQ(pair.read(failed.size()), failed);
    start_collect(collect("r.txt"), pair.conn, collect_settings());
    const std::string done = "__collect_done__|xfer=9|ok=1|err=\n";
    EXPECT_EQ(pair.read(done.size()), done);
    EXPECT_TRUE(sim_.wait("COLLECTED 1 name=r.txt size=1 "));
}

TEST_F(WithConsole, StopWakesATransferBlockedOnASilentConsole) {
    const std::string path = dir_.file("c.txt");
    test::write_file(path, "c");
    sim_.directive("file_reply none");
    ASSERT_TRUE(sim_.wait("FILEREPLY none"));
    const SendSettings s = send_settings(20000);
    ASSERT_TRUE(transfers::start("send file", [&](transfers::Cancel& c) {
        upload_file_to_teacher(path, "127.0.0.1", log_.ui(), s, &c);
    }));
    ASSERT_TRUE(sim_.wait("FILERECV 1 "));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(transfers::stop());
    // Far below the 20 s reply limit it would otherwise wait out, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    const auto e = log_.take();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2], "info Gửi tệp / ⚠️ Gửi xong nhưng phản hồi lạ: (trống)");
}

}  // namespace
}  // namespace noru::file_upload
