// Downloads of the teacher's files: the name rules as tables, and whole downloads against a
// real HTTP server on loopback, including its faults (a body cut short, silence, errors).
#include "messages/receive_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "core/paths.h"
#include "messages/transfers.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/agent_fixtures.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "transfer_fixtures.h"

namespace noru::receive_files {
namespace {

using namespace std::chrono_literals;
using test::HttpRoute;
using test::HttpTestServer;

TEST(ReceiveFilesNames, RequestedNameComesFromTheSuggestionOrTheUrlPath) {
    struct Case {
        const char* suggested;
        const char* url;
        const char* name;
    } cases[] = {
        {"bài 1.docx", "http://h/x/y.bin", "bài 1.docx"},
        {"", "http://h/a/b.txt?x=1&y=/z", "b.txt"},
        {"", "http://h/share/docs/", "docs"},
        {"", "http://h/share/docs///?q=1", "docs"},
        {"", "http://h/a?b/c", "a"},
        {"", "http://h/", "h"},
        {"", "", "download.bin"},
        {"", "///", "download.bin"},
        {"", "http://h/b%C3%A0i.pdf", "b%C3%A0i.pdf"},  // taken as it stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suggested) + " | " + c.url);
        EXPECT_EQ(requested_name(c.suggested, c.url), c.name);
    }
}

TEST(ReceiveFilesNames, CleaningTurnsEachRunOfForbiddenCharactersIntoOneUnderscore) {
    struct Case {
        const char* raw;
        const char* clean;
    } cases[] = {
        {"C:\\Users\\an\\bài 1.docx", "C_Users_an_bài 1.docx"},
        {"a//b::c", "a_b_c"},
        {"a<>|\"*?b", "a_b"},
        {"dir/../x.txt", "dir_.._x.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/", "_"},
        {"???", "_"},
        {"  x.txt \t", "x.txt"},
        {"\xC2\xA0x.txt\xE3\x80\x80", "x.txt"},  // Unicode blanks at the ends go too
        {"a : b", "a _ b"},
        {"", "download.bin"},
        {"   ", "download.bin"},
        {".", "."},
        {"..", ".."},
        {".bashrc", ".bashrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(clean_file_name(c.raw), c.clean);
    }
}

TEST(ReceiveFilesNames, NumberedNamesKeepTheExtensionRule) {
    struct Case {
        const char* name;
        int n;
        const char* numbered;
    } cases[] = {
        {"a.txt", 1, "a (1).txt"},
        {"a.tar.gz", 2, "a.tar (2).gz"},
        {"noext", 3, "noext (3)"},
        {".bashrc", 1, ".bashrc (1)"},  // a leading dot alone is no extension
        {"..a", 1, "..a (1)"},
        {".", 1, ". (1)"},
        {"..", 1, ".. (1)"},
        {"a.", 1, "a (1)."},
        {".a.b", 1, ".a (1).b"},
        {"...b.c", 12, "...b (12).c"},
        {"bài tập.docx", 1, "bài tập (1).docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbered_name(c.name, c.n), c.numbered);
    }
}

TEST(ReceiveFilesReport, LinesCarryTheIdOrNoneAndAShortOneLineError) {
    std::string long_error;
    for (int i = 0; i < 150; ++i) long_error += "lỗi";  // 450 characters, 2 bytes each for ỗ
    std::string first200;
    for (int i = 0; i < 66; ++i) first200 += "lỗi";
    first200 += "lỗ";
    struct Case {
        DownloadOutcome o;
        std::string line;
    } cases[] = {
        {{true, "7", "bài 1.docx", "/t/bài 1 (1).docx", ""}, "[FILEOK]7|bài 1.docx\n"},
        {{true, "", "a.txt", "/t/a.txt", ""}, "[FILEOK]None|a.txt\n"},
        {{false, "", "a.txt", "", "boom"}, "[FILEERR]None|a.txt|boom\n"},
        {{false, "9", "a.txt", "", long_error}, "[FILEERR]9|a.txt|" + first200 + "\n"},
        {{false, "9", "a.txt", "", "two\nlines\r"}, "[FILEERR]9|a.txt|two lines \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(report_line(c.o), c.line);
    }
}

// Downloads into a folder of the test's own, against a loopback server.
class Downloads : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.ok()); }
    void TearDown() override { transfers::stop(); }

    DownloadSettings settings() {
        DownloadSettings s;
        s.folder = dir_.path();
        s.http.connect_timeout_ms = 5000;
        s.http.read_timeout_ms = 5000;
        s.open = [this](const std::string& p) {
            std::lock_guard<std::mutex> lk(m_);
            opened_.push_back(p);
        };
        return s;
    }

    DownloadOutcome fetch(const std::string& url, const std::string& name = "",
                          const std::string& xfer = "", bool clear = false) {
        DownloadRequest r;
        r.url = url;
        r.suggested_name = name;
        r.xfer = xfer;
        r.clear = clear;
        return download_file(r, settings());
    }

    std::string file(const std::string& name) { return test::read_file(dir_.file(name)); }
    std::vector<std::string> names() { return test::folder_names(dir_.path()); }

    HttpTestServer server_;
    test::TempDir dir_;
    std::mutex m_;
    std::vector<std::string> opened_;  // guarded by m_
};

TEST_F(Downloads, NameFromTheUrlPathWhenNoneIsGiven) {
    const std::string body = test::filler_bytes(3000);
    server_.route("/files/report.pdf", {200, body});
    server_.route("/share/docs/", {200, "folder body"});

    DownloadOutcome a = fetch(server_.url("/files/report.pdf?token=1/2"));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.name, "report.pdf");
    EXPECT_EQ(a.path, dir_.file("report.pdf"));
    EXPECT_EQ(file("report.pdf"), body);

    DownloadOutcome b = fetch(server_.url("/share/docs/"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.name, "docs");
    EXPECT_EQ(file("docs"), "folder body");
    EXPECT_EQ(names(), (std::vector<std::string>{"docs", "report.pdf"}));
}

TEST_F(Downloads, SameNameTwiceGetsTheNumberButTheReportKeepsThePlainName) {
    server_.route("/a", {200, "first"});
    server_.route("/b", {200, "second"});
    DownloadOutcome one = fetch(server_.url("/a"), "bài tập.docx", "7");
    DownloadOutcome two = fetch(server_.url("/b"), "bài tập.docx", "7");
    ASSERT_TRUE(one.ok && two.ok) << one.error << two.error;
    EXPECT_EQ(file("bài tập.docx"), "first");
    EXPECT_EQ(file("bài tập (1).docx"), "second");
    EXPECT_EQ(report_line(one), "[FILEOK]7|bài tập.docx\n");
    EXPECT_EQ(report_line(two), "[FILEOK]7|bài tập.docx\n");
    EXPECT_EQ(two.path, dir_.file("bài tập (1).docx"));
}

TEST_F(Downloads, NamesWithPathPartsAndDotNamesStayFlatInTheFolder) {
    server_.route("/x", {200, "x"});
    struct Case {
        const char* suggested;
        const char* reported;
        const char* on_disk;
    } cases[] = {
        {"C:\\Windows\\..\\win.ini", "C_Windows_.._win.ini", "C_Windows_.._win.ini"},
        {"../../outside.txt", ".._.._outside.txt", ".._.._outside.txt"},
        {".", ".", ". (1)"},
        {"..", "..", ".. (1)"},
        {".hidden", ".hidden", ".hidden"},
        {".hidden", ".hidden", ".hidden (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        DownloadOutcome o = fetch(server_.url("/x"), c.suggested);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.name, c.reported);
        EXPECT_EQ(o.path, dir_.file(c.on_disk));
        EXPECT_EQ(file(c.on_disk), "x");
    }
    EXPECT_EQ(names().size(), std::size(cases));
    // Nothing landed next to the folder.
    EXPECT_FALSE(platform::entry_exists(dir_.file("../outside.txt")));
}

// The names this system would alter or read as a device are saved in a form it keeps; the
// report still carries the cleaned name.
TEST_F(Downloads, NamesTheSystemWouldAlterAreSavedInAFormItKeeps) {
    server_.route("/w", {200, "w"});
    struct Case {
        const char* suggested;
        const char* reported;
        const char* on_disk_linux;
        const char* on_disk_windows;
    } cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j.txt", "a_b_c_d_e_f_g_h_i_j.txt", "a_b_c_d_e_f_g_h_i_j.txt",
         "a_b_c_d_e_f_g_h_i_j.txt"},
        {"CON.txt", "CON.txt", "CON.txt", "_CON.txt"},
        {"nul", "nul", "nul", "_nul"},
        {"báo cáo.", "báo cáo.", "báo cáo.", "báo cáo"},
        {"tab\there.txt", "tab\there.txt", "tab\there.txt", "tab_here.txt"},
        {"...", "...", "...", "... (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        DownloadOutcome o = fetch(server_.url("/w"), c.suggested);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.name, c.reported);
        const std::string on_disk = platform::is_windows ? c.on_disk_windows : c.on_disk_linux;
        EXPECT_EQ(o.path, dir_.file(on_disk));
        EXPECT_EQ(file(on_disk), "w");
    }
    EXPECT_EQ(names().size(), std::size(cases));
}

// Without a folder of its own a download lands in TRANSFER_DIR: NORU/transfer_files under the
// system's temporary folder (GetTempPathW on Windows), created when missing.
TEST_F(Downloads, ByDefaultTheFileLandsInTheTransferFolder) {
    test::ScopedTempFolder temp;
    server_.route("/t", {200, "t"});
    DownloadRequest r;
    r.url = server_.url("/t");
    r.suggested_name = "Bài\\1/2:3*4?5\"6<7>8|9.txt";
    DownloadSettings s = settings();
    s.folder.clear();
    DownloadOutcome o = download_file(r, s);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.name, "Bài_1_2_3_4_5_6_7_8_9.txt");
    const std::string folder =
        platform::path_join(platform::path_join(platform::temp_dir(), "NORU"), "transfer_files");
    EXPECT_EQ(transfer_dir(), folder);
    EXPECT_EQ(o.path, platform::path_join(folder, "Bài_1_2_3_4_5_6_7_8_9.txt"));
    EXPECT_EQ(test::read_file(o.path), "t");
    EXPECT_EQ(test::folder_names(temp.path()), (std::vector<std::string>{"NORU"}));
}

TEST_F(Downloads, ClearHappensOncePerTransferAndAgainForANewId) {
    server_.route("/1", {200, "one"});
    server_.route("/2", {200, "two"});
    server_.route("/3", {200, "three"});
    test::write_file(dir_.file("old.txt"), "old");
    platform::make_dirs(dir_.file("sub/deeper"));
    test::write_file(dir_.file("sub/deeper/f.txt"), "f");
    const std::string x = test::unique_id("clear-x");
    const std::string y = test::unique_id("clear-y");

    // No id: nothing is cleared.
    ASSERT_TRUE(fetch(server_.url("/1"), "keep.txt", "", true).ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"keep.txt", "old.txt", "sub"}));

    ASSERT_TRUE(fetch(server_.url("/1"), "a.txt", x, true).ok);
    ASSERT_TRUE(fetch(server_.url("/2"), "b.txt", x, true).ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));

    ASSERT_TRUE(fetch(server_.url("/3"), "c.txt", y, true).ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"c.txt"}));
    EXPECT_EQ(file("c.txt"), "three");
}

TEST_F(Downloads, ClearOfOneTransferInParallelEmptiesTheFolderBeforeItsFirstFileOnly) {
    const std::string x = test::unique_id("clear-par");
    test::write_file(dir_.file("old.txt"), "old");
    for (int i = 0; i < 6; ++i)
        server_.route("/p" + std::to_string(i), {200, test::filler_bytes(200000, i)});
    std::vector<std::thread> threads;
    std::vector<DownloadOutcome> got(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            got[i] = fetch(server_.url("/p" + std::to_string(i)), "f" + std::to_string(i), x, true);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(got[i].ok) << got[i].error;
        EXPECT_EQ(file("f" + std::to_string(i)), test::filler_bytes(200000, i));
    }
    EXPECT_EQ(names().size(), 6u);
}

TEST_F(Downloads, ServerClosingEarlyGivesIncompleteDownloadAndLeavesNothing) {
    HttpRoute r{200, test::filler_bytes(5000)};
    r.close_after = 1000;
    server_.route("/cut.bin", r);
    DownloadOutcome o = fetch(server_.url("/cut.bin"), "", "3");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "incomplete download: received=1000 != content-length=5000");
    EXPECT_EQ(report_line(o),
              "[FILEERR]3|cut.bin|incomplete download: received=1000 != content-length=5000\n");
    EXPECT_TRUE(names().empty()) << testing::PrintToString(names());
}

// A length past 2^63 - 1 was taken as "unknown" and a 3-byte body reported as received.
TEST_F(Downloads, LengthTooLargeForAFileIsAFailedDownloadThatLeavesNothing) {
    for (const char* length : {"9999999999999999999999999", "9223372036854775808"}) {
        SCOPED_TRACE(length);
        HttpRoute r{200, "abc"};
        r.send_length = false;
        r.extra_headers = std::string("Content-Length: ") + length + "\r\n";
        server_.route("/huge.bin", r);
        DownloadOutcome o = fetch(server_.url("/huge.bin"), "thesis.docx", "7");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error,
                  std::string("incomplete download: received=3 != content-length=") + length);
        EXPECT_EQ(report_line(o), "[FILEERR]7|thesis.docx|" + o.error + "\n");
        EXPECT_TRUE(names().empty()) << testing::PrintToString(names());
    }
    // The largest length a file can have is still a length: a short body is incomplete.
    HttpRoute r{200, "abc"};
    r.send_length = false;
    r.extra_headers = "Content-Length: 9223372036854775807\r\n";
    server_.route("/max.bin", r);
    EXPECT_EQ(fetch(server_.url("/max.bin")).error,
              "incomplete download: received=3 != content-length=9223372036854775807");
}

TEST_F(Downloads, ErrorsOfTheServerAndOfTheUrlAreReportedAndLeaveNothing) {
    HttpRoute stall{200, test::filler_bytes(4000)};
    stall.stall_after = 100;
    stall.stall_ms = 5000;
    server_.route("/stall.bin", stall);
    server_.route("/gone", {500, "oops"});
    struct Case {
        std::string url;
        std::string error_part;
    } cases[] = {
        {server_.url("/missing.txt"), "404"},
        {server_.url("/gone"), "500"},
        {"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x.txt", "only http and https"},
        {"file:///etc/passwd", "only http and https"},
        {"127.0.0.1/x.txt", "only http and https"},
        {"http://127.0.0.1:1/nobody.txt", ""},  // nothing listens there
    };
    const size_t before = server_.requests().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DownloadOutcome o = fetch(c.url);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.error.empty());
        EXPECT_NE(o.error.find(c.error_part), std::string::npos) << o.error;
        EXPECT_TRUE(names().empty()) << testing::PrintToString(names());
    }
    // Only the two http URLs of this server were fetched.
    EXPECT_EQ(server_.requests().size(), before + 2);

    DownloadSettings s = settings();
    s.http.read_timeout_ms = 500;
    DownloadRequest r;
    r.url = server_.url("/stall.bin");
    const auto t0 = std::chrono::steady_clock::now();
    DownloadOutcome o = download_file(r, s);
    // The 500 ms limit, not the 20 s default, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("read timed out"), std::string::npos) << o.error;
    EXPECT_TRUE(names().empty()) << testing::PrintToString(names());
}

TEST_F(Downloads, BodiesWithoutLengthOrOverManyChunksArriveWhole) {
    HttpRoute no_length{200, test::filler_bytes(3 * 1048576 + 5, 9)};
    no_length.send_length = false;
    server_.route("/nolen.bin", no_length);
    server_.route("/big.bin", {200, test::filler_bytes(5 * 1048576 + 123, 4)});
    HttpRoute redirect{302, ""};
    redirect.extra_headers = "Location: /big.bin\r\n";
    server_.route("/moved", redirect);

    DownloadOutcome a = fetch(server_.url("/nolen.bin"));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(file("nolen.bin"), test::filler_bytes(3 * 1048576 + 5, 9));
    DownloadOutcome b = fetch(server_.url("/big.bin"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(file("big.bin"), test::filler_bytes(5 * 1048576 + 123, 4));
    DownloadOutcome c = fetch(server_.url("/moved"), "moved.bin");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(file("moved.bin"), test::filler_bytes(5 * 1048576 + 123, 4));
}

TEST_F(Downloads, TwentyAtOnceOfOneNameGetTwentyDistinctIntactFiles) {
    constexpr int kN = 20;
    std::set<std::string> bodies;
    for (int i = 0; i < kN; ++i) {
        HttpRoute r{200, test::filler_bytes(1048576 + 1000 * i, 100 + i)};
        // Some wait a little half-way, so that the downloads overlap in every step.
        if (i % 3 == 0) {
            r.stall_after = 500000;
            r.stall_ms = 100;
        }
        bodies.insert(r.body);
        server_.route("/same/" + std::to_string(i), r);
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<DownloadOutcome> outcomes;
    for (int i = 0; i < kN; ++i) {
        DownloadRequest r;
        r.url = server_.url("/same/" + std::to_string(i));
        r.suggested_name = "same.bin";
        r.xfer = "20";
        start_file_download(
            r,
            [&](const DownloadOutcome& o) {
                std::lock_guard<std::mutex> lk(m);
                outcomes.push_back(o);
                cv.notify_all();
            },
            settings());
    }
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return outcomes.size() == kN; }));
    }
    std::set<std::string> paths, contents;
    for (const auto& o : outcomes) {
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.name, "same.bin");
        paths.insert(o.path);
        contents.insert(test::read_file(o.path));
    }
    EXPECT_EQ(paths.size(), size_t(kN));
    EXPECT_EQ(contents, bodies);
    std::vector<std::string> expected = {"same.bin"};
    for (int i = 1; i < kN; ++i) expected.push_back("same (" + std::to_string(i) + ").bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(Downloads, ForeignFilesOfTheNameAreNeverTouched) {
    // Someone else's ".part" file, and a file that appears under the final name while the
    // download runs: both stay as they are, the download takes the next number.
    test::write_file(dir_.file("y.txt.part"), "foreign part");
    server_.route("/y", {200, "y"});
    DownloadOutcome y = fetch(server_.url("/y"), "y.txt");
    ASSERT_TRUE(y.ok) << y.error;
    EXPECT_EQ(y.path, dir_.file("y (1).txt"));
    EXPECT_EQ(file("y.txt.part"), "foreign part");

    HttpRoute slow{200, test::filler_bytes(20000)};
    slow.stall_after = 10000;
    slow.stall_ms = 600;
    server_.route("/slow", slow);
    std::atomic<bool> done{false};
    DownloadOutcome z;
    std::thread t([&] {
        z = fetch(server_.url("/slow"), "z.txt");
        done = true;
    });
    ASSERT_TRUE(
        test::wait_until([&] { return platform::entry_exists(dir_.file("z.txt.part")); }, 3s));
    test::write_file(dir_.file("z.txt"), "the student's own");
    t.join();
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(file("z.txt"), "the student's own");
    EXPECT_EQ(z.path, dir_.file("z (1).txt"));
    EXPECT_EQ(file("z (1).txt"), test::filler_bytes(20000));
    EXPECT_FALSE(platform::entry_exists(dir_.file("z.txt.part")));
}

TEST_F(Downloads, OpenFlagsOpenTheFileThenTheFolderOnlyAfterSuccess) {
    server_.route("/o.txt", {200, "o"});
    DownloadRequest r;
    r.url = server_.url("/o.txt");
    r.open_file = true;
    r.open_folder = true;
    ASSERT_TRUE(download_file(r, settings()).ok);
    r.url = server_.url("/missing");
    EXPECT_FALSE(download_file(r, settings()).ok);
    std::lock_guard<std::mutex> lk(m_);
    EXPECT_EQ(opened_, (std::vector<std::string>{dir_.file("o.txt"), dir_.path()}));
}

TEST_F(Downloads, ReportGoesOutWholeOnTheConnectionHeldAtTheEnd) {
    server_.route("/r.txt", {200, "r"});
    test::LoopbackPair pair;
    std::string err;
    ASSERT_TRUE(pair.open(&err)) << err;
    set_current_sock(pair.conn);
    DownloadRequest r;
    r.url = server_.url("/r.txt");
    r.suggested_name = "Bài: 1?.txt";
    start_file_download(
        r, [](const DownloadOutcome& o) { report_on(current_sock(), o); }, settings());
    const std::string want = "[FILEOK]None|Bài_ 1_.txt\n";
    EXPECT_EQ(pair.read(want.size()), want);
    set_current_sock(nullptr);

    test::CaptureStdout cap;
    DownloadOutcome o;
    o.name = "x";
    report_on(nullptr, o);
    EXPECT_EQ(cap.text(), "❌ Không gửi được xác nhận file: Chưa kết nối máy chủ\n");
}

TEST_F(Downloads, StopCancelsARunningDownloadAndLeavesNoPartFile) {
    HttpRoute stall{200, test::filler_bytes(100000)};
    stall.stall_after = 1000;
    stall.stall_ms = 20000;
    server_.route("/forever", stall);
    std::atomic<int> calls{0};
    DownloadOutcome got;
    DownloadSettings s = settings();
    s.http.read_timeout_ms = 20000;
    DownloadRequest r;
    r.url = server_.url("/forever");
    start_file_download(
        r,
        [&](const DownloadOutcome& o) {
            got = o;
            ++calls;
        },
        s);
    ASSERT_TRUE(
        test::wait_until([&] { return platform::entry_exists(dir_.file("forever.part")); }, 5s));
    EXPECT_EQ(transfers::running(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(transfers::stop());
    // At once rather than at the 20 s read limit, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, "cancelled");
    EXPECT_TRUE(names().empty()) << testing::PrintToString(names());
    EXPECT_EQ(transfers::running(), 0u);
}

}  // namespace
}  // namespace noru::receive_files
