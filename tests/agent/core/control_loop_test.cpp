// The control thread against a real loopback console: acks, port report, dispatch order,
// the end of a connection and the reconnection.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/agent_context.h"
#include "core/command.h"
#include "core/control_loop.h"
#include "core/log.h"
#include "core/stop.h"
#include "core/profile.h"
#include "core/server_state.h"
#include "core_fixtures.h"

namespace noru {
namespace {

// One agent-side Connection and the console's end of it.
struct Pair {
    test::LoopbackPeer peer;
    ConnectionPtr conn;
    platform::TcpSocket console;
    Pair() {
        auto s = platform::TcpSocket::connect("127.0.0.1", peer.port(), 2000);
        EXPECT_TRUE(s.valid());
        conn = std::make_shared<Connection>(std::move(s), "127.0.0.1", peer.port());
        console = peer.accept();
        EXPECT_TRUE(console.valid());
    }
    // What the agent wrote, waiting for at least `needle`.
    std::string received(const std::string& needle) {
        return test::LoopbackPeer::read_until(console, needle, 3000);
    }
    // Everything the agent wrote within a short while (for "nothing was sent").
    std::string drain(int ms = 200) {
        std::string got;
        char buf[4096];
        while (console.wait_readable(ms)) {
            long n = console.recv_some(buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

struct Recorder {
    std::mutex m;
    std::vector<std::string> commands;
    std::string audio;
    ControlHooks hooks() {
        ControlHooks h;
        h.dispatch = [this](const std::string& c, const ConnectionPtr&) {
            std::lock_guard<std::mutex> lk(m);
            commands.push_back(c);
            if (c == "boom") throw std::runtime_error("handler failed");
        };
        h.on_audio = [this](const char* d, size_t n) {
            std::lock_guard<std::mutex> lk(m);
            audio.append(d, n);
        };
        h.ports = [] { return PortPair(14003, 15003); };
        return h;
    }
};

class HandleRead : public test::ProfileHome {
  protected:
    Pair pair;
    Recorder rec;
};

TEST_F(HandleRead, CommandsArePrintedAndDispatchedInOrder) {
    test::CaptureStdout cap;
    handle_read("[CMD]lock_screen\n[CMD]usb_block|{\"block\": true}[CMD]__chat_open__", pair.conn,
                rec.hooks());
    EXPECT_EQ(cap.text(),
              "📥 Nhận lệnh: lock_screen\n"
              "📥 Nhận lệnh: usb_block|{\"block\": true}\n"
              "📥 Nhận lệnh: __chat_open__\n");
    EXPECT_EQ(rec.commands, (std::vector<std::string>{"lock_screen", "usb_block|{\"block\": true}",
                                                      "__chat_open__"}));
}

// What the rows' own scans find goes to dispatch_found before the "[CMD]" commands (the
// agent's rows: tests/agent/app/stream_cut_test.cpp).
TEST_F(HandleRead, FoundCommandsComeFirstInScanOrder) {
    std::vector<FoundCommand> found;
    ControlHooks h = rec.hooks();
    h.rules.lines.push_back({"bang", [](const std::string& l) { return l[0] == '!'; }});
    h.rules.anywhere.push_back({"at", "@", {}});
    h.dispatch_found = [&](const FoundCommand& f, const ConnectionPtr& c) {
        EXPECT_EQ(c, pair.conn);
        EXPECT_TRUE(rec.commands.empty());
        found.push_back(f);
    };
    test::CaptureStdout cap;
    handle_read("[CMD]one @x\n!two", pair.conn, h);
    EXPECT_EQ(found, (std::vector<FoundCommand>{{"bang", "!two"}, {"at", "@x"}}));
    EXPECT_EQ(rec.commands, std::vector<std::string>{"one @x"});
    EXPECT_EQ(cap.text(), "📥 Nhận lệnh: one @x\n");
}

TEST_F(HandleRead, AudioGoesToThePlayerOnly) {
    handle_read("[AUDIO]" + std::string("\x01\x00", 2) + "[CMD]lock", pair.conn, rec.hooks());
    EXPECT_EQ(rec.audio, std::string("\x01\x00", 2) + "[CMD]lock");
    EXPECT_TRUE(rec.commands.empty());
}

class RunConnection : public test::ProfileHome {};

TEST_F(RunConnection, ConsoleCloseEndsItAndEmptiesCurrentSock) {
    Pair pair;
    Recorder rec;
    set_current_sock(pair.conn);
    std::string result;
    test::CaptureStdout cap;
    std::thread t([&] { result = run_connection(pair.conn, rec.hooks()); });
    pair.console.send_all(std::string("[CMD]one\n"));
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lk(rec.m);
            return !rec.commands.empty();
        },
        std::chrono::milliseconds(3000)));
    pair.console.close();
    t.join();
    std::string printed = cap.text();
    EXPECT_EQ(result, "Server closed connection");
    EXPECT_NE(printed.find("💥 Mất kết nối với máy chủ. Lỗi: Server closed connection\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(current_sock(), nullptr);
    EXPECT_TRUE(pair.conn->closed());
    EXPECT_EQ(rec.commands, std::vector<std::string>{"one"});
}

TEST_F(RunConnection, AThrowingHandlerEndsTheConnection) {
    Pair pair;
    Recorder rec;
    std::string result;
    test::CaptureStdout cap;
    std::thread t([&] { result = run_connection(pair.conn, rec.hooks()); });
    // Commands after the failing one in the same read are not run.
    pair.console.send_all(std::string("[CMD]boom\n[CMD]after\n"));
    t.join();
    cap.text();
    EXPECT_EQ(result, "handler failed");
    EXPECT_EQ(rec.commands, std::vector<std::string>{"boom"});
    // The console sees the close.
    char c;
    EXPECT_EQ(pair.console.recv_some(&c, 1), 0);
}

// A school's allow list of 400 sites is an 11 kB command: cut per read it arrived as broken
// JSON and the filter was not applied. Written in LAN-sized segments it now arrives whole,
// and the command after it too.
TEST_F(RunConnection, ACommandLongerThanOneReadArrivesWhole) {
    Pair pair;
    Recorder rec;
    std::string list;
    for (int i = 0; i < 400; ++i)
        list += (i ? "," : "") + ("\"thpt-site" + std::to_string(i) + ".hanoi.edu.vn\"");
    const std::string cmd = "__netfilter_apply__|{\"mode\":\"allow\",\"whitelist\":[" + list + "]}";
    ASSERT_GT(cmd.size(), 2u * 4096);
    const std::string stream = "[CMD]" + cmd + "\n[CMD]after\n";
    test::CaptureStdout cap;
    std::string result;
    std::thread t([&] { result = run_connection(pair.conn, rec.hooks()); });
    pair.console.set_nodelay(true);
    for (size_t at = 0; at < stream.size(); at += 1400)
        pair.console.send_all(stream.substr(at, 1400));
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lk(rec.m);
            return rec.commands.size() >= 2;
        },
        std::chrono::milliseconds(5000)));
    pair.console.close();
    t.join();
    cap.text();
    EXPECT_EQ(rec.commands, (std::vector<std::string>{cmd, "after"}));
    EXPECT_EQ(nlohmann::json::parse(cmd.substr(cmd.find('|') + 1)).at("whitelist").size(), 400u);
}

// A console that ends its last command without a line end still gets it run, once nothing
// more comes; and one that sends a mebibyte without a line end is disconnected.
TEST_F(RunConnection, AnUnfinishedTailRunsByItselfAndAnEndlessOneEndsTheConnection) {
    Pair pair;
    Recorder rec;
    test::CaptureStdout cap;
    std::string result;
    std::thread t([&] { result = run_connection(pair.conn, rec.hooks()); });
    pair.console.send_all(std::string("[CMD]lock_screen"));
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lk(rec.m);
            return rec.commands.size() == 1;
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(rec.commands, std::vector<std::string>{"lock_screen"});
    const std::string endless(ReadJoiner::kMaxTail + 4096, 'x');
    pair.console.send_all("[CMD]" + endless);
    t.join();
    cap.text();
    EXPECT_EQ(result, "command longer than 1048576 bytes without a line end");
    EXPECT_EQ(rec.commands, std::vector<std::string>{"lock_screen"});
    EXPECT_TRUE(pair.conn->closed());
}

TEST_F(RunConnection, OtherConnectionsStayCurrent) {
    Pair old_pair, new_pair;
    Recorder rec;
    set_current_sock(new_pair.conn);
    test::CaptureStdout cap;
    old_pair.console.close();
    run_connection(old_pair.conn, rec.hooks());
    cap.text();
    EXPECT_EQ(current_sock(), new_pair.conn);
    set_current_sock(nullptr);
}

class ControlLoop : public test::ProfileHome {};

TEST_F(ControlLoop, ReconnectsAfterTheConsoleCloses) {
    test::LoopbackPeer console;
    set_server("127.0.0.1", console.port());
    set_current_sock(nullptr);
    Recorder rec;
    std::atomic<int> connected{0}, lost{0};
    ControlHooks hooks = rec.hooks();
    hooks.on_connected = [&](const ConnectionPtr& c) {
        EXPECT_EQ(current_sock(), c);
        ++connected;
    };
    hooks.on_lost = [&] {
        EXPECT_EQ(current_sock(), nullptr);
        ++lost;
        throw std::runtime_error("clean-up failures are ignored");
    };
    StopSignal stop;
    ControlLoopParams params;
    params.stop = &stop;
    params.reconnect_wait_ms = 10;
    params.connect.retry_wait_ms = 10;
    params.connect.handshake = [] { return std::string("hs\n[LOGIN]hs\n"); };

    test::CaptureStdout cap;
    std::thread loop([&] { control_loop(hooks, params); });

    // First connection: handshake, then the port report; the console hangs up.
    platform::TcpSocket first = console.accept();
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(test::LoopbackPeer::read_until(first, "15003\n"),
              "hs\n[LOGIN]hs\n__remote_ports__|14003|15003\n");
    first.close();

    // Second connection: the same opening; a command goes through.
    platform::TcpSocket second = console.accept();
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(test::LoopbackPeer::read_until(second, "15003\n"),
              "hs\n[LOGIN]hs\n__remote_ports__|14003|15003\n");
    second.send_all(std::string("[CMD]ping\n"));
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lk(rec.m);
            return !rec.commands.empty();
        },
        std::chrono::milliseconds(3000)));

    stop.request();
    loop.join();
    std::string printed = cap.text();
    EXPECT_EQ(connected.load(), 2);
    EXPECT_EQ(lost.load(), 2);
    EXPECT_EQ(rec.commands, std::vector<std::string>{"ping"});
    EXPECT_NE(printed.find("💥 Mất kết nối với máy chủ. Lỗi: Server closed connection\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("📥 Nhận lệnh: ping\n"), std::string::npos);
    EXPECT_EQ(current_sock(), nullptr);
}

TEST_F(ControlLoop, AFailingStartOfTheSenderEndsTheConnection) {
    test::LoopbackPeer console;
    set_server("127.0.0.1", console.port());
    StopSignal stop;
    std::atomic<int> lost{0};
    ControlHooks hooks;
    hooks.on_connected = [](const ConnectionPtr&) { throw std::runtime_error("sender failed"); };
    hooks.on_lost = [&] {
        if (++lost == 1) stop.request();
    };
    ControlLoopParams params;
    params.stop = &stop;
    params.reconnect_wait_ms = 10;
    params.connect.handshake = [] { return std::string("hs\n"); };
    test::CaptureStdout cap;
    std::thread loop([&] { control_loop(hooks, params); });
    platform::TcpSocket in = console.accept();
    loop.join();
    std::string printed = cap.text();
    EXPECT_EQ(lost.load(), 1);
    EXPECT_NE(printed.find("💥 Mất kết nối với máy chủ. Lỗi: sender failed\n"), std::string::npos)
        << printed;
}

// Where the rows run: a table of a slow row on a worker ("slow", waiting until released), a
// quick row on the control thread, a worker row that fails and ends its connection.
class Runner : public testing::Test {
  protected:
    struct Log {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> ran;
        bool release = false;
        bool slow_started = false;
    };
    static Log& log() {
        static Log l;
        return l;
    }
    static void note(const std::string& what) {
        std::lock_guard<std::mutex> lk(log().m);
        log().ran.push_back(what);
        log().cv.notify_all();
    }
    static void h_slow(const std::string& cmd, const NoArgs&, const CommandContext&) {
        std::unique_lock<std::mutex> lk(log().m);
        log().slow_started = true;
        log().cv.notify_all();
        log().cv.wait(lk, [] { return log().release; });
        log().ran.push_back(cmd);
        log().cv.notify_all();
    }
    static void h_note(const std::string& cmd, const NoArgs&, const CommandContext&) { note(cmd); }
    static void h_fail(const std::string&, const NoArgs&, const CommandContext&) {
        throw std::runtime_error("worker row failed");
    }
    static CommandTable table() {
        std::vector<CommandDef> d;
        d.push_back(define_command<NoArgs>("slow", MatchKind::prefix, {"slow"}, no_args, h_slow,
                                           FailurePolicy::ends));
        d.back().worker = "feature";
        d.push_back(define_command<NoArgs>("later", MatchKind::prefix, {"later"}, no_args, h_note,
                                           FailurePolicy::ends));
        d.back().worker = "feature";
        d.push_back(define_command<NoArgs>("fail", MatchKind::exact, {"fail"}, no_args, h_fail,
                                           FailurePolicy::ends));
        d.back().worker = "feature";
        d.push_back(define_command<NoArgs>("quick", MatchKind::prefix, {"quick"}, no_args, h_note,
                                           FailurePolicy::ends));
        d.push_back(unknown_command());
        return CommandTable(std::move(d), {"slow", "later", "fail", "quick", "unknown"});
    }
    void SetUp() override {
        std::lock_guard<std::mutex> lk(log().m);
        log().ran.clear();
        log().release = false;
        log().slow_started = false;
    }
    void TearDown() override { release(); }
    void release() {
        std::lock_guard<std::mutex> lk(log().m);
        log().release = true;
        log().cv.notify_all();
    }
    std::vector<std::string> ran() {
        std::lock_guard<std::mutex> lk(log().m);
        return log().ran;
    }
    bool wait_ran(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> lk(log().m);
        return log().cv.wait_for(lk, std::chrono::milliseconds(ms),
                                 [n] { return log().ran.size() >= n; });
    }
    CommandTable table_ = table();
    AgentContext agent_;
};

TEST_F(Runner, QuickRowsBehindASlowOneKeepTheirOrderAndTheFeatureItsOwn) {
    CommandRunner r(table_, agent_);
    r.submit("slow 1", nullptr);
    for (int i = 0; i < 10; ++i) r.submit("quick " + std::to_string(i), nullptr);
    r.submit("later 1", nullptr);
    // The quick rows ran at once, in the order sent; the feature's rows wait for the slow one.
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i) want.push_back("quick " + std::to_string(i));
    EXPECT_EQ(ran(), want);
    EXPECT_EQ(r.pending("feature"), 2u);
    release();
    ASSERT_TRUE(wait_ran(12));
    want.push_back("slow 1");
    want.push_back("later 1");
    EXPECT_EQ(ran(), want);
    EXPECT_TRUE(r.stop(2000));
}

TEST_F(Runner, AFailingWorkerRowEndsItsConnectionWithItsError) {
    Pair pair;
    CommandRunner r(table_, agent_);
    release();
    ControlHooks h;
    h.dispatch = [&r](const std::string& c, const ConnectionPtr& conn) { r.submit(c, conn); };
    h.ports = [] { return PortPair(14003, 15003); };
    std::string printed;
    std::string error;
    {
        test::CaptureStdout cap;
        std::thread loop([&] { error = run_connection(pair.conn, h); });
        // The row after the failing one on that connection is dropped.
        ASSERT_TRUE(pair.console.send_all(std::string("[CMD]fail\n[CMD]later x\n")));
        loop.join();
        printed = cap.text();
    }
    EXPECT_EQ(error, "worker row failed");
    EXPECT_NE(printed.find("💥 Mất kết nối với máy chủ. Lỗi: worker row failed\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(r.stop(2000));
    EXPECT_EQ(ran(), std::vector<std::string>{});
}

TEST_F(Runner, StopLeavesAStuckRowBehindAndTakesNoMore) {
    auto r = std::make_unique<CommandRunner>(table_, agent_);
    r->submit("slow 1", nullptr);
    r->submit("later 1", nullptr);
    {
        std::unique_lock<std::mutex> lk(log().m);
        ASSERT_TRUE(
            log().cv.wait_for(lk, std::chrono::seconds(5), [] { return log().slow_started; }));
    }
    EXPECT_EQ(r->pending("feature"), 2u);
    EXPECT_FALSE(r->stop(100));     // the slow row is still waiting
    r->submit("later 2", nullptr);  // refused after the stop
    r.reset();                      // the detached worker holds what it needs
    release();
    ASSERT_TRUE(wait_ran(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ran(), std::vector<std::string>{"slow 1"});
}

// The one clean-up path: a second caller racing the first waits for its run and does not run
// the steps again; a step that cleans up again returns at once; a failing step stops nothing.
TEST(CleanupPath, RacingCallersRunTheStepsOnceAndWaitForThem) {
    Cleanup& c = Cleanup::instance();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int entered = 0;
    int after_failure = 0;
    c.add("test_block", [&] {
        std::unique_lock<std::mutex> lk(m);
        ++entered;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        Cleanup::instance().run();  // re-entrant: returns at once
    });
    c.add("test_throw", [] { throw std::runtime_error("step failed"); });
    c.add("test_after", [&] {
        std::lock_guard<std::mutex> lk(m);
        ++after_failure;
    });
    const unsigned long before = c.runs();
    std::thread first([&] { c.run(); });
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return entered == 1; }));
    }
    std::atomic<int> returned{0};
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i)
        others.emplace_back([&] {
            c.run();
            ++returned;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(returned.load(), 0);  // they wait for the run in progress
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    for (auto& t : others) t.join();
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(after_failure, 1);
    EXPECT_EQ(c.runs(), before + 1);
    // A later run (the next lost connection) runs the steps again.
    c.run();
    EXPECT_EQ(entered, 2);
    for (const char* n : {"test_block", "test_throw", "test_after"}) c.add(n, {});
}

// The one log function: the text on standard output as it is, and in the client log after
// the time stamp, the level and the module.
TEST(LogLine, StdoutKeepsTheTextAndTheClientLogPrefixesIt) {
    test::TempDir dir;
    const std::string file = dir.file("client_S1.log");
    set_client_log(file);
    std::string printed;
    {
        test::CaptureStdout cap;
        log_line(LogLevel::warning, "core", "⚠️ Không hiểu lệnh: 'x'");
        out("📥 Nhận lệnh: y");
        log("only in the file");
        printed = cap.text();
    }
    set_client_log("");
    log_line(LogLevel::error, "core", "not written once the log is off", false);
    EXPECT_EQ(printed, "⚠️ Không hiểu lệnh: 'x'\n📥 Nhận lệnh: y\n");
    const std::string text = test::read_file(file);
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (?:(\w+) (\w+): )?([^\n]*)\n)");
    std::vector<std::string> got;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        got.push_back((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str());
    EXPECT_EQ(got, (std::vector<std::string>{"WARN|core|⚠️ Không hiểu lệnh: 'x'",
                                             "INFO|agent|📥 Nhận lệnh: y", "||only in the file"}))
        << text;
    EXPECT_EQ(log_prefix(LogLevel::debug, "media").size(),
              std::string("2027-01-01 00:00:00.000 ").size() + 13);
}

}  // namespace
}  // namespace noru
