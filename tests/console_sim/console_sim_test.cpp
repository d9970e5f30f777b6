// The simulator as a whole program: its discovery answer, what it prints for an agent's
// messages, and what its directives put on the wire. Loopback only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console_sim/jpeg_fixture.h"
#include "console_sim/line_process.h"
#include "console_sim/sim_console.h"
#include "platform/net.h"
#include "sha256.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::platform::TcpSocket;
using noru::platform::UdpSocket;
using noru::test::LineProcess;

std::string sim_path() {
    return noru::test::bin_dir() + "/console_sim";
}

// The number after "<prefix> <addr> " in a LISTEN / DISCOVERY line.
uint16_t port_of(const std::string& line) {
    return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
}

struct Sim {
    explicit Sim(std::vector<std::string> extra, bool stdin_pipe = false)
        : proc(make_args(std::move(extra)), {}, stdin_pipe) {
        auto l = proc.wait_prefix("LISTEN ", 10s);
        if (l) control = port_of(*l);
    }
    static std::vector<std::string> make_args(std::vector<std::string> extra) {
        std::vector<std::string> a = {sim_path(), "--bind", "127.0.0.1", "--control-port", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    TcpSocket connect() {
        std::string err;
        TcpSocket s = TcpSocket::connect("127.0.0.1", control, 3000, &err);
        EXPECT_TRUE(s.valid()) << err;
        s.set_recv_timeout(5000);
        return s;
    }
    LineProcess proc;
    uint16_t control = 0;
};

// Reads until `want` bytes came or the peer stops sending.
std::string read_bytes(TcpSocket& s, size_t want) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(ConsoleSim, AnswersDiscoveryWithItsConfiguredFields) {
    Sim sim({"--discovery-port", "0", "--name", "Phòng 1", "--prio", "7", "--uuid", "abc-123"});
    ASSERT_NE(sim.control, 0) << sim.proc.dump();
    auto d = sim.proc.wait_prefix("DISCOVERY ", 5s);
    ASSERT_TRUE(d) << sim.proc.dump();
    uint16_t disc = port_of(*d);

    UdpSocket u = UdpSocket::open();
    ASSERT_TRUE(u.bind("127.0.0.1", 0));
    char buf[2048];
    std::string from;
    // Anything but the exact request goes unanswered.
    ASSERT_TRUE(u.send_to("127.0.0.1", disc, "WHO_IS_SERVER", 13));
    EXPECT_EQ(u.recv_from(buf, sizeof buf, 500, &from), -2);

    ASSERT_TRUE(u.send_to("127.0.0.1", disc, "WHO_IS_SERVER?", 14));
    long n = u.recv_from(buf, sizeof buf, 3000, &from);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "I_AM_SERVER;127.0.0.1;" +
                                                            std::to_string(sim.control) +
                                                            ";name=Phòng 1;prio=7;uuid=abc-123");
    EXPECT_TRUE(sim.proc.wait_prefix("WHO 127.0.0.1:" + std::to_string(u.local_port()), 3s));
}

TEST(ConsoleSim, AnnouncedAddressAndPortCanBeSet) {
    struct Case {
        std::string ip, port;                    // options ("" = not given)
        std::string expected_ip, expected_port;  // "<control>" = the bound control port
    } cases[] = {
        {"", "", "127.0.0.1", "<control>"},
        {"10.1.2.3", "", "10.1.2.3", "<control>"},
        {"", "x9", "127.0.0.1", "x9"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--discovery-port", "0"};
        if (!c.ip.empty()) args.insert(args.end(), {"--announce-ip", c.ip});
        if (!c.port.empty()) args.insert(args.end(), {"--announce-port", c.port});
        Sim sim(args);
        auto d = sim.proc.wait_prefix("DISCOVERY ", 5s);
        ASSERT_TRUE(d) << sim.proc.dump();
        UdpSocket u = UdpSocket::open();
        ASSERT_TRUE(u.bind("127.0.0.1", 0));
        ASSERT_TRUE(u.send_to("127.0.0.1", port_of(*d), "WHO_IS_SERVER?", 14));
        char buf[2048];
        long n = u.recv_from(buf, sizeof buf, 3000);
        ASSERT_GT(n, 0);
        std::string port =
            c.expected_port == "<control>" ? std::to_string(sim.control) : c.expected_port;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
                  "I_AM_SERVER;" + c.expected_ip + ";" + port + ";name=console_sim;prio=0")
            << c.ip << " / " << c.port;
    }
}

TEST(ConsoleSim, PrintsEachMessageOfAnAgentInOrder) {
    Sim sim({"--no-discovery", "--no-prompt"});
    ASSERT_NE(sim.control, 0) << sim.proc.dump();
    TcpSocket s = sim.connect();
    ASSERT_TRUE(sim.proc.wait_prefix("CONNECTED 1 127.0.0.1:", 5s)) << sim.proc.dump();

    std::string frame = std::string("[SCREEN]\0\0\0\x05", 12) + "JPEG!";
    ASSERT_TRUE(s.send_all("Nam\n[CID]c1\n[HOST]pc1\n[LOGIN]nam\n"));
    ASSERT_TRUE(s.send_all("__remote_ports__|14000|15000\n" + frame.substr(0, 7)));
    std::this_thread::sleep_for(50ms);  // the frame arrives in two pieces
    ASSERT_TRUE(s.send_all(frame.substr(7) + "[CHAT] a\\nb\n[CMD]__raise_hand__\n"));

    const std::vector<std::string> expected = {
        "NAME 1 Nam",          "CID 1 c1",       "HOST 1 pc1",   "LOGIN 1 nam",
        "PORTS 1 14000 15000", "SCREEN 1 5 0x0", "CHAT 1 a\\nb", "CMD 1 __raise_hand__",
    };
    size_t at = 0;
    for (const auto& e : expected) {
        auto l = sim.proc.wait_line([&](const std::string& x) { return x == e; }, 5s, at, &at);
        ASSERT_TRUE(l) << "missing or out of order: " << e << "\n" << sim.proc.dump();
    }
    s.close();
    EXPECT_TRUE(sim.proc.wait_prefix("CLOSED 1 closed by agent", 5s)) << sim.proc.dump();
}

TEST(ConsoleSim, ScriptDirectivesReachTheAgentAndCloseAndWait) {
    noru::test::TempDir dir;
    noru::test::write_file(dir.file("s.txt"),
                           "# a comment\n"
                           "wait_connect\n"
                           "cmd lock_screen\n"
                           "raw [CMD]a\\n[CMD]b\n"
                           "send __set_display_name__|An\n"
                           "audio 3\n"
                           "wait_line PORTS 1\n"
                           "close\n"
                           "wait_connect 2\n"
                           "send second\n");
    Sim sim({"--no-discovery", "--script", dir.file("s.txt"), "--exit-after-script"});
    ASSERT_NE(sim.control, 0) << sim.proc.dump();

    TcpSocket a = sim.connect();
    std::string want = "[CMD]lock_screen\n[CMD]a\n[CMD]b__set_display_name__|An\n" +
                       std::string("[AUDIO]\0\0\0", 10);
    EXPECT_EQ(read_bytes(a, want.size()), want);
    // The console closes only after the agent's port report arrived.
    EXPECT_FALSE(a.wait_readable(300)) << "closed before the port report";
    ASSERT_TRUE(a.send_all("N\n__remote_ports__|1|2\n"));
    char c;
    EXPECT_EQ(a.recv_some(&c, 1), 0);

    TcpSocket b = sim.connect();
    EXPECT_EQ(read_bytes(b, 7), "second\n");
    int code = -1;
    ASSERT_TRUE(sim.proc.wait_exit(10s, &code)) << sim.proc.dump();
    EXPECT_EQ(code, 0);
    auto ls = sim.proc.lines();
    EXPECT_NE(std::find(ls.begin(), ls.end(), "CLOSED 1 closed by console"), ls.end())
        << sim.proc.dump();
    EXPECT_NE(std::find(ls.begin(), ls.end(), "SCRIPT_DONE"), ls.end()) << sim.proc.dump();
}

TEST(ConsoleSim, PromptSendsToAllOrToOneTarget) {
    Sim sim({"--no-discovery"}, /*stdin_pipe=*/true);
    ASSERT_NE(sim.control, 0) << sim.proc.dump();
    TcpSocket a = sim.connect();
    ASSERT_TRUE(sim.proc.wait_prefix("CONNECTED 1 ", 5s));
    TcpSocket b = sim.connect();
    ASSERT_TRUE(sim.proc.wait_prefix("CONNECTED 2 ", 5s));

    sim.proc.write_stdin("cmd both\n");
    EXPECT_EQ(read_bytes(a, 10), "[CMD]both\n");
    EXPECT_EQ(read_bytes(b, 10), "[CMD]both\n");

    sim.proc.write_stdin("target 2\ncmd only_b\ntarget all\nclose\n");
    EXPECT_EQ(read_bytes(b, 12), "[CMD]only_b\n");
    // a got nothing but the close.
    char buf[64];
    EXPECT_EQ(a.recv_some(buf, sizeof buf), 0);
    EXPECT_EQ(b.recv_some(buf, sizeof buf), 0);

    sim.proc.write_stdin("bogus\nquit\n");
    int code = -1;
    ASSERT_TRUE(sim.proc.wait_exit(10s, &code)) << sim.proc.dump();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sim.proc.wait_prefix("ERROR unknown directive: bogus", 1s)) << sim.proc.dump();
}

// Numbers too large for a directive are refused with an ERROR line; the simulator goes on.
TEST(ConsoleSim, RefusesDirectiveNumbersAboveTheirLimits) {
    Sim sim({"--no-discovery"}, /*stdin_pipe=*/true);
    ASSERT_NE(sim.control, 0) << sim.proc.dump();
    TcpSocket a = sim.connect();
    ASSERT_TRUE(sim.proc.wait_prefix("CONNECTED 1 ", 5s));

    struct Case {
        const char* directive;
        const char* error;
    } cases[] = {
        {"audio 100000000000000", "ERROR audio 100000000000000: more than 67108864"},
        {"audio 99999999999999999999999",
         "ERROR audio 99999999999999999999999: more than 67108864"},
        {"audio 67108865", "ERROR audio 67108865: more than 67108864"},
        {"sleep 100000000000000", "ERROR sleep 100000000000000: more than 86400000"},
        {"timeout 100000000000000", "ERROR timeout 100000000000000: more than 86400000"},
        {"timeout 86400001", "ERROR timeout 86400001: more than 86400000"},
    };
    sim.proc.write_stdin("timeout 200\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directive);
        sim.proc.write_stdin(std::string(c.directive) + "\n");
        EXPECT_TRUE(sim.proc.wait_line([&](const std::string& l) { return l == c.error; }, 5s))
            << sim.proc.dump();
    }
    // Nothing of the refused directives went out, the earlier timeout still holds, and the
    // largest audio write and a negative one (empty) still work.
    sim.proc.write_stdin("wait_connect 2\naudio -5\naudio 67108864\ncmd after\n");
    EXPECT_TRUE(sim.proc.wait_prefix("TIMEOUT wait_connect 2", 5s)) << sim.proc.dump();
    const size_t big = 64u << 20;
    // Making and writing 64 MB can pause the simulator for seconds under a sanitizer on a
    // loaded machine; the exact length is what is checked, so only a failure waits this long.
    a.set_recv_timeout(60000);
    const std::string got = read_bytes(a, 7 + 7 + big + 11);
    ASSERT_EQ(got.size(), 7 + 7 + big + 11);
    EXPECT_EQ(got.substr(0, 14), "[AUDIO][AUDIO]");
    EXPECT_EQ(got.find_first_not_of('\0', 14), 14 + big);
    EXPECT_EQ(got.substr(14 + big), "[CMD]after\n");

    sim.proc.write_stdin("quit\n");
    int code = -1;
    ASSERT_TRUE(sim.proc.wait_exit(10s, &code)) << sim.proc.dump();
    EXPECT_EQ(code, 0);
}

TEST(ConsoleSim, RefusesBadArgumentsAndABusyPort) {
    LineProcess bad({sim_path(), "--control-port", "70000"});
    int code = -1;
    ASSERT_TRUE(bad.wait_exit(10s, &code));
    EXPECT_EQ(code, 64);

    noru::platform::TcpListener busy =
        noru::platform::TcpListener::listen("127.0.0.1", 0, 1, false);
    ASSERT_TRUE(busy.valid());
    LineProcess clash({sim_path(), "--bind", "127.0.0.1", "--no-discovery", "--control-port",
                       std::to_string(busy.port())});
    ASSERT_TRUE(clash.wait_exit(10s, &code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(clash.wait_prefix("ERROR listen 127.0.0.1:", 1s)) << clash.dump();
}

// ---- the transfer servers ----

using noru::sim::sha256_hex;

// One GET on a fresh connection: everything the server sent until it closed.
std::string http_get_raw(uint16_t port, const std::string& target) {
    TcpSocket s = TcpSocket::connect("127.0.0.1", port, 3000);
    if (!s.valid()) return {};
    s.set_recv_timeout(5000);
    s.send_all("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return read_bytes(s, std::string::npos);
}

// An agent's connection to the simulator's control port, after the simulator saw it.
TcpSocket agent_of(noru::test::SimConsole& sim) {
    TcpSocket s = TcpSocket::connect("127.0.0.1", sim.control, 3000);
    s.set_recv_timeout(5000);
    EXPECT_TRUE(sim.wait("CONNECTED 1 ", 5s)) << sim.proc.dump();
    return s;
}

// The first line the agent's socket receives.
std::string read_line(TcpSocket& s) {
    std::string got;
    char c;
    while (s.recv_some(&c, 1) == 1 && c != '\n') got += c;
    return got;
}

TEST(ConsoleSimTransfers, OfferServesTheFileAndSendsTheCommandWithItsFields) {
    noru::test::SimConsole sim;
    ASSERT_TRUE(sim.ok()) << sim.proc.dump();
    TcpSocket agent = agent_of(sim);
    noru::test::TempDir dir;
    const std::string body(100000, 'z');
    noru::test::write_file(dir.file("bài 1.docx"), body);

    sim.directive("offer " + dir.file("bài 1.docx") + "|name=Bài 1.docx|xfer=4|clear=1");
    const std::string url_path = "/f/1/b%C3%A0i%201.docx";
    const std::string url = "http://127.0.0.1:" + std::to_string(sim.http) + url_path;
    EXPECT_EQ(read_line(agent),
              "[CMD]__file_download__|" + url + "|name=Bài 1.docx|xfer=4|clear=1");
    EXPECT_TRUE(sim.wait("OFFER " + url)) << sim.proc.dump();

    const std::string got = http_get_raw(sim.http, url_path + "?x=1");
    const std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 100000\r\n"), std::string::npos) << head;
    EXPECT_EQ(got.substr(head.size()), body);
    EXPECT_TRUE(sim.wait("HTTP_GET " + url_path + " 200 100000")) << sim.proc.dump();

    // Unknown paths, and a served file that has gone, are 404.
    EXPECT_EQ(http_get_raw(sim.http, "/f/9/x").rfind("HTTP/1.1 404 ", 0), 0u);
    sim.directive("serve " + dir.file("gone.txt"));
    auto serving = sim.wait("SERVING http://127.0.0.1:");
    ASSERT_TRUE(serving) << sim.proc.dump();
    const std::string gone = serving->substr(serving->find("/f/"));
    EXPECT_EQ(http_get_raw(sim.http, gone).rfind("HTTP/1.1 404 ", 0), 0u);
}

TEST(ConsoleSimTransfers, CollectDirectivesNameTheReceiverAndTheAnswersArePrinted) {
    noru::test::SimConsole sim;
    ASSERT_TRUE(sim.ok()) << sim.proc.dump();
    TcpSocket agent = agent_of(sim);
    sim.directive("collect 7 bài nộp 1.docx");
    EXPECT_EQ(read_line(agent), "[CMD]__collect_send__|xfer=7|host=127.0.0.1|port=" +
                                    std::to_string(sim.collect) + "|file=bài nộp 1.docx");
    sim.directive("collect_list 7");
    EXPECT_EQ(read_line(agent), "[CMD]__collect_list__|xfer=7");
    sim.directive("collect onlyxfer");
    EXPECT_TRUE(sim.wait("ERROR collect needs XFER and FILE"));

    ASSERT_TRUE(
        agent.send_all("N\n__collect_list_resp__|xfer=7|files=[\"b\\u00e0i.txt\"]\n"
                       "__collect_done__|xfer=7|ok=1|err=\n"));
    EXPECT_TRUE(sim.wait("COLLECTLIST 1 xfer=7|files=[\"b\\u00e0i.txt\"]")) << sim.proc.dump();
    EXPECT_TRUE(sim.wait("COLLECTDONE 1 xfer=7|ok=1|err=")) << sim.proc.dump();
}

TEST(ConsoleSimTransfers, ReceiversReadHeaderAndExactlySizeBytes) {
    noru::test::SimConsole sim;
    ASSERT_TRUE(sim.ok()) << sim.proc.dump();
    const std::string body = std::string(70000, 'q') + "end";
    auto connect = [](uint16_t port) {
        TcpSocket s = TcpSocket::connect("127.0.0.1", port, 3000);
        s.set_recv_timeout(3000);
        return s;
    };

    // A student's send: answered with the reply ("OK" unless set otherwise).
    {
        TcpSocket s = connect(sim.file);
        const std::string header =
            "{\"filename\": \"bài.txt\", \"size\": " + std::to_string(body.size()) +
            ", \"student\": {\"name\": \"An\", \"computer\": \"PC\"}}";
        ASSERT_TRUE(s.send_all(header + "\n\n" + body));
        EXPECT_EQ(read_bytes(s, 2), "OK");
        EXPECT_TRUE(sim.wait("FILERECV 1 name=bài.txt size=70003 sha256=" + sha256_hex(body) +
                             " student=An computer=PC"))
            << sim.proc.dump();
    }
    sim.directive("file_reply none");
    ASSERT_TRUE(sim.wait("FILEREPLY none"));
    {
        TcpSocket s = connect(sim.file);
        ASSERT_TRUE(s.send_all("{\"filename\": \"x\", \"size\": 1, \"student\": {}}\n\nx"));
        EXPECT_TRUE(sim.wait("FILERECV 2 name=x size=1 ")) << sim.proc.dump();
        EXPECT_FALSE(s.wait_readable(300));  // no answer at all
    }
    // A collected file: its header is ASCII-only; nothing is answered.
    {
        TcpSocket s = connect(sim.collect);
        ASSERT_TRUE(s.send_all("{\"name\": \"n\\u1ed9p.docx\", \"size\": " +
                               std::to_string(body.size()) + "}\n\n" + body));
        s.shutdown();
        EXPECT_TRUE(sim.wait("COLLECTED 1 name=nộp.docx size=70003 sha256=" + sha256_hex(body)))
            << sim.proc.dump();
    }
    // Cut short, or with a header that is not one: a failure line, never a received one.
    {
        TcpSocket s = connect(sim.collect);
        ASSERT_TRUE(s.send_all("{\"name\": \"cut\", \"size\": 10}\n\n12345"));
        s.shutdown();
        EXPECT_TRUE(sim.wait("COLLECTFAIL 2 closed after 5 of 10 bytes")) << sim.proc.dump();
    }
    {
        TcpSocket s = connect(sim.collect);
        ASSERT_TRUE(s.send_all("{\"name\": \"x\", \"size\": -1}\n\n"));
        EXPECT_TRUE(sim.wait("COLLECTFAIL 3 bad size: -1")) << sim.proc.dump();
    }
}

}  // namespace

namespace {

// An agent's two remote-view ports, served by this test: one frame of `jpeg` on the image
// port, and the lines the control port receives.
struct FakeRemotePorts {
    explicit FakeRemotePorts(std::string jpeg_) : jpeg(std::move(jpeg_)) {
        image = noru::platform::TcpListener::listen("127.0.0.1", 0, 2, true);
        control = noru::platform::TcpListener::listen("127.0.0.1", 0, 2, true);
        image_thread = std::thread([this] {
            TcpSocket s = image.accept(10000);
            if (!s.valid()) return;
            char len[9];
            std::snprintf(len, sizeof len, "%08zu", jpeg.size());
            s.send_all("80x60\n" + std::string(len, 8) + jpeg);
            char c;
            s.set_recv_timeout(2000);
            s.recv_some(&c, 1);  // until the console has read and closed
        });
        control_thread = std::thread([this] {
            TcpSocket s = control.accept(10000);
            if (!s.valid()) return;
            s.set_recv_timeout(5000);
            received = read_bytes(s, 11);
        });
    }
    ~FakeRemotePorts() {
        image.close();
        control.close();
        image_thread.join();
        if (control_thread.joinable()) control_thread.join();
    }
    // What the control port received, once its reader is done.
    std::string control_lines() {
        if (control_thread.joinable()) control_thread.join();
        return received;
    }
    std::string jpeg;
    noru::platform::TcpListener image, control;
    std::thread image_thread, control_thread;
    std::string received;
};

}  // namespace

// What a person at the prompt uses: named actions, quiet thumbnails with a list and a summary,
// the latest thumbnail and a full-size frame saved to files, a remote-control line.
TEST(ConsoleSimNamed, PromptActionsPicturesAndQuietFrames) {
    Sim sim({"--no-discovery", "--quiet-frames"}, /*stdin_pipe=*/true);
    ASSERT_NE(sim.control, 0) << sim.proc.dump();
    TcpSocket a = sim.connect();
    ASSERT_TRUE(sim.proc.wait_prefix("CONNECTED 1 ", 5s));

    const std::string thumb = noru::test::make_jpeg(64, 48);
    FakeRemotePorts ports(noru::test::make_jpeg(80, 60));
    auto frame = [](const std::string& j) {
        const uint32_t n = static_cast<uint32_t>(j.size());
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return "[SCREEN]" + std::string(len, 4) + j;
    };
    ASSERT_TRUE(a.send_all(
        "Nam\n[ATTEND]Nguyễn An\n__remote_ports__|" + std::to_string(ports.image.port()) + "|" +
        std::to_string(ports.control.port()) + "\n" + frame(thumb) + frame(thumb) + frame(thumb)));
    ASSERT_TRUE(sim.proc.wait_prefix("PORTS 1 ", 5s)) << sim.proc.dump();

    noru::test::TempDir dir;
    // The frames arrive before the summary is asked for: list answers after they were counted.
    std::optional<std::string> open_line;
    for (int i = 0; i < 50 && !open_line; ++i) {
        const size_t from = sim.proc.line_count();
        sim.proc.write_stdin("list\n");
        auto l = sim.proc.wait_prefix("OPEN 1 ", 2s, from);
        if (l && l->find(" frames=3 ") != std::string::npos) open_line = l;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(open_line) << sim.proc.dump();
    EXPECT_NE(open_line->find(" name=Nguyễn An frames=3 last="), std::string::npos) << *open_line;
    sim.proc.write_stdin("frames\n");
    EXPECT_TRUE(sim.proc.wait_prefix("FRAMES 1:3 total=3", 5s)) << sim.proc.dump();

    sim.proc.write_stdin("shot 1 " + dir.file("thumb.jpg") + "\nview 1 " + dir.file("full.jpg") +
                         "\nremote 1 MOVE 10 20\n");
    EXPECT_TRUE(sim.proc.wait_prefix(
        "SHOT 1 " + dir.file("thumb.jpg") + " " + std::to_string(thumb.size()) + " 64x48", 5s))
        << sim.proc.dump();
    EXPECT_TRUE(sim.proc.wait_prefix(
        "VIEW 1 " + dir.file("full.jpg") + " " + std::to_string(ports.jpeg.size()) + " 80x60", 10s))
        << sim.proc.dump();
    EXPECT_EQ(noru::test::read_file(dir.file("thumb.jpg")), thumb);
    EXPECT_EQ(noru::test::read_file(dir.file("full.jpg")), ports.jpeg);
    ASSERT_TRUE(sim.proc.wait_prefix("REMOTE 1 MOVE 10 20", 5s)) << sim.proc.dump();

    // A refused power action sends nothing: the next bytes are the screen lock's.
    sim.proc.write_stdin("shutdown\nlock\nnotice Xin chào lớp\nshot 9 x.jpg\nhelp\n");
    const std::string want = "[CMD]lock_screen\n[CMD]message Xin chào lớp\n";
    EXPECT_EQ(read_bytes(a, want.size()), want);
    EXPECT_TRUE(sim.proc.wait_prefix("ERROR refused: start console_sim with --allow-power", 5s));
    EXPECT_TRUE(sim.proc.wait_prefix("ERROR shot needs the ID of an open connection", 5s));
    EXPECT_TRUE(sim.proc.wait_prefix("HELP lock — cover the student's screen", 5s));
    EXPECT_TRUE(
        sim.proc.wait_prefix("HELP shutdown — power the student's computer off at once "
                             "(needs --allow-power)",
                             5s));
    for (const auto& l : sim.proc.lines()) EXPECT_NE(l.rfind("SCREEN ", 0), 0u) << l;

    a.close();
    sim.proc.write_stdin("quit\n");
    int code = -1;
    ASSERT_TRUE(sim.proc.wait_exit(10s, &code)) << sim.proc.dump();
    EXPECT_EQ(ports.control_lines(), "MOVE 10 20\n");
}

// The demo names its served example exam through --example-exam; help offers it ready to type.
TEST(ConsoleSimHelp, NamesTheExampleExam) {
    for (bool with : {true, false}) {
        SCOPED_TRACE(with);
        std::vector<std::string> extra = {"--no-discovery"};
        if (with) extra.insert(extra.end(), {"--example-exam", "http://127.0.0.1:8000/de.json"});
        Sim sim(extra, true);
        ASSERT_NE(sim.control, 0) << sim.proc.dump();
        sim.proc.write_stdin("help\nquit\n");
        int code = -1;
        ASSERT_TRUE(sim.proc.wait_exit(10s, &code)) << sim.proc.dump();
        bool found = false;
        for (const auto& l : sim.proc.lines())
            found = found || l == "HELP a ready example: exam http://127.0.0.1:8000/de.json 10A1";
        EXPECT_EQ(found, with) << sim.proc.dump();
    }
}
