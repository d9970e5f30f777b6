// The agent binary against the console simulator: start-up, handshake and port report, the
// single-instance guard, reconnection, and (inside network namespaces made here) discovery by
// the real limited broadcast, the server-choice dialog and UUID failover.
//
// Every agent gets its own HOME and TMPDIR, so its profile, lock file and logs are private.
// The agent always has a remembered console on loopback, or runs inside a namespace: it never
// broadcasts on the host's network.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/line_process.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;
using Env = std::vector<std::pair<std::string, std::string>>;

const char kConnected[] = "🎉 Đã kết nối tới máy chủ ";
const char kHandshakeSent[] = "HANDSHAKE SENT:";
const char kLost[] = "💥 Mất kết nối với máy chủ. Lỗi: ";
const char kNoConnect[] = "❌ Không kết nối được ";
const char kUuidSearch[] = "🔎 Đang tìm lại server theo UUID đã lưu...";
const char kUuidFound[] = "↪️ Tìm thấy server đúng UUID với IP mới: ";
const char kNoneFound[] = "🔁 Chưa tìm thấy máy chủ nào, sẽ thử lại...";
const char kReceived[] = "📥 Nhận lệnh: ";

std::string agent_path() {
    return noru::test::bin_dir() + "/Norudesk";
}
std::string sim_path() {
    return noru::test::bin_dir() + "/console_sim";
}

bool starts_with(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

// A private home and temporary folder for one or more agents.
struct AgentHome {
    noru::test::TempDir dir;
    std::string home() const { return dir.file("home"); }
    std::string tmp() const { return dir.file("tmp"); }
    std::string profile_path() const { return home() + "/.config/NORU/client_profile.json"; }

    AgentHome() {
        noru::platform::make_dirs(home() + "/.config/NORU");
        noru::platform::make_dirs(tmp());
    }
    void write_profile(const nlohmann::ordered_json& j) const {
        noru::test::write_file(profile_path(), j.dump(2));
    }
    nlohmann::json read_profile() const {
        auto text = noru::test::read_file(profile_path());
        auto j = nlohmann::json::parse(text, nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }
    Env env(Env extra = {}) const {
        Env e = {{"HOME", home()},
                 {"XDG_CONFIG_HOME", home() + "/.config"},
                 {"XDG_DATA_HOME", home() + "/.local/share"},
                 {"TMPDIR", tmp()},
                 {"USERNAME", "hs_test"},
                 {"NORU_NO_MODAL_BOXES", "1"},
                 {"QT_QPA_PLATFORM", "xcb"}};
        for (const auto& x : extra) {
            auto it =
                std::find_if(e.begin(), e.end(), [&](const auto& d) { return d.first == x.first; });
            if (it != e.end())
                it->second = x.second;
            else
                e.push_back(x);
        }
        return e;
    }
};

bool have_display() {
    auto d = noru::platform::env_get("DISPLAY");
    return d && !d->empty();
}

#define REQUIRE_DISPLAY() \
    if (!have_display()) GTEST_SKIP() << "needs an X server (DISPLAY), e.g. under Xvfb"

uint16_t last_number(const std::string& line) {
    return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
}

// A console on loopback with a fixed script of behaviour fed through its prompt.
struct LoopbackConsole {
    LineProcess proc{{sim_path(), "--bind", "127.0.0.1", "--control-port", "0", "--no-discovery"},
                     {},
                     /*stdin_pipe=*/true};
    uint16_t port = 0;
    LoopbackConsole() {
        if (auto l = proc.wait_prefix("LISTEN ", 10s)) port = last_number(*l);
    }
};

nlohmann::ordered_json remembered(const std::string& ip, uint16_t port,
                                  const std::string& uuid = "") {
    nlohmann::ordered_json ps = {{"ip", ip}, {"port", port}};
    if (!uuid.empty()) ps["uuid"] = uuid;
    return {{"preferred_server", ps}};
}

// Waits for each expected console line in turn, starting after `from` (a connection's
// CONNECTED line); returns the index of the last.
::testing::AssertionResult in_order(LineProcess& p, const std::vector<std::regex>& expected,
                                    size_t from, size_t* last = nullptr) {
    size_t at = from;
    for (size_t i = 0; i < expected.size(); ++i) {
        auto l = p.wait_line([&](const std::string& x) { return std::regex_match(x, expected[i]); },
                             20s, at, &at);
        if (!l)
            return ::testing::AssertionFailure()
                   << "line " << i << " of the expected sequence is missing:\n"
                   << p.dump();
        ++at;
    }
    if (last) *last = at - 1;
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- on loopback

TEST(AgentStartup, RememberedConsoleGetsHandshakeThenPortReport) {
    REQUIRE_DISPLAY();
    LoopbackConsole console;
    ASSERT_NE(console.port, 0) << console.proc.dump();
    AgentHome h;
    auto profile = remembered("127.0.0.1", console.port);
    profile["display_name"] = "Nguyễn An";
    profile["theme"] = "kept";  // unknown keys survive
    h.write_profile(profile);

    LineProcess agent({agent_path()}, h.env());
    ASSERT_TRUE(agent.started()) << agent.start_error();

    size_t conn = 0;
    ASSERT_TRUE(console.proc.wait_prefix("CONNECTED 1 127.0.0.1:", 30s, 0, &conn))
        << console.proc.dump() << agent.dump();
    // The handshake comes first and whole, then the port report.
    size_t last = 0;
    ASSERT_TRUE(in_order(console.proc,
                         {std::regex("NAME 1 hs_test"),
                          std::regex("CID 1 [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                     "[0-9a-f]{12}"),
                          std::regex("HOST 1 .+"), std::regex("LOGIN 1 hs_test"),
                          std::regex("ATTEND 1 Nguyễn An"), std::regex("PORTS 1 [0-9]+ [0-9]+")},
                         conn, &last));
    auto lines = console.proc.lines();
    for (size_t i = conn + 1; i < last; ++i)
        EXPECT_FALSE(starts_with(lines[i], "PORTS") || starts_with(lines[i], "LINE"))
            << "between handshake lines: " << lines[i];
    // The reported pair is the pair the remote-control listeners really hold.
    std::smatch m;
    std::regex ports_re("PORTS 1 ([0-9]+) ([0-9]+)");
    ASSERT_TRUE(std::regex_match(lines[last], m, ports_re));
    for (int port : {std::stoi(m[1]), std::stoi(m[2])}) {
        std::string err;
        auto s = noru::platform::TcpSocket::connect("127.0.0.1", static_cast<uint16_t>(port), 3000,
                                                    &err);
        EXPECT_TRUE(s.valid()) << "reported port " << port << " is not listening: " << err;
    }

    // The id sent is the one the profile store kept.
    auto cid_line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return starts_with(l, "CID 1 "); });
    ASSERT_NE(cid_line, lines.end());
    std::string cid = cid_line->substr(std::string("CID 1 ").size());
    auto idfile = nlohmann::json::parse(
        noru::test::read_file(h.home() + "/.config/NORU/client_id.json"), nullptr, false);
    ASSERT_FALSE(idfile.is_discarded());
    EXPECT_EQ(idfile.value("client_id", ""), cid);

    EXPECT_TRUE(agent.wait_prefix(
        std::string(kConnected) + "127.0.0.1:" + std::to_string(console.port), 5s))
        << agent.dump();
    EXPECT_TRUE(agent.wait_prefix(kHandshakeSent, 5s)) << agent.dump();

    // Commands reach the control loop; the port query is answered on the same connection.
    console.proc.write_stdin("cmd hello_test\n");
    EXPECT_TRUE(agent.wait_line(
        [](const std::string& l) { return l == std::string(kReceived) + "hello_test"; }, 10s))
        << agent.dump();
    size_t before = console.proc.line_count();
    console.proc.write_stdin("raw __report_remote_ports__?\n");
    EXPECT_TRUE(
        console.proc.wait_line([&](const std::string& l) { return l == lines[last]; }, 10s, before))
        << console.proc.dump();

    auto p = h.read_profile();
    EXPECT_EQ(p.value("theme", ""), "kept");
    EXPECT_EQ(p["preferred_server"]["port"], console.port);
}

TEST(AgentStartup, SecondAgentInTheSameSessionExitsAtOnceWithCodeZero) {
    REQUIRE_DISPLAY();
    LoopbackConsole console;
    ASSERT_NE(console.port, 0) << console.proc.dump();
    AgentHome h;
    h.write_profile(remembered("127.0.0.1", console.port));

    LineProcess first({agent_path()}, h.env());
    ASSERT_TRUE(console.proc.wait_prefix("PORTS 1 ", 30s)) << console.proc.dump() << first.dump();

    LineProcess second({agent_path()}, h.env());
    int code = -1;
    ASSERT_TRUE(second.wait_exit(20s, &code)) << second.dump();
    EXPECT_EQ(code, 0);
    // It ended before its window and before choosing a console: nothing printed, no connection.
    EXPECT_EQ(second.line_count(), 0u) << second.dump();
    EXPECT_FALSE(console.proc.wait_prefix("CONNECTED 2 ", 1s)) << console.proc.dump();

    // The first one still runs and serves.
    EXPECT_TRUE(first.proc()->running());
    console.proc.write_stdin("cmd still_here\n");
    EXPECT_TRUE(first.wait_line(
        [](const std::string& l) { return l == std::string(kReceived) + "still_here"; }, 10s))
        << first.dump();
}

TEST(AgentStartup, ReconnectsAboutASecondAfterTheConsoleCloses) {
    REQUIRE_DISPLAY();
    LoopbackConsole console;
    ASSERT_NE(console.port, 0) << console.proc.dump();
    AgentHome h;
    h.write_profile(remembered("127.0.0.1", console.port));
    LineProcess agent({agent_path()}, h.env());
    ASSERT_TRUE(console.proc.wait_prefix("PORTS 1 ", 30s)) << console.proc.dump() << agent.dump();

    console.proc.write_stdin("close\n");
    ASSERT_TRUE(console.proc.wait_prefix("CLOSED 1 ", 10s)) << console.proc.dump();
    auto closed_at = std::chrono::steady_clock::now();
    size_t conn2 = 0;
    ASSERT_TRUE(console.proc.wait_prefix("CONNECTED 2 127.0.0.1:", 15s, 0, &conn2))
        << console.proc.dump() << agent.dump();
    auto gap = std::chrono::steady_clock::now() - closed_at;
    // The pause before reconnecting is one second; allow for a loaded machine.
    EXPECT_GE(gap, 800ms);
    EXPECT_LT(gap, 6s);
    // The new connection starts over with the handshake and the port report.
    EXPECT_TRUE(
        in_order(console.proc, {std::regex("NAME 2 hs_test"), std::regex("PORTS 2 .*")}, conn2));
    EXPECT_TRUE(agent.wait_prefix(kLost, 5s)) << agent.dump();
    EXPECT_TRUE(agent.proc()->running());
}

// ---------------------------------------------------------------- network namespaces

// Two namespaces joined by a veth pair: the agent's side (10.77.0.1) and the consoles' side
// (10.77.0.2, and more addresses on request). Removed again in the destructor.
class NetnsPair {
  public:
    static constexpr const char* kAgentIp = "10.77.0.1";
    static constexpr const char* kConsoleIp = "10.77.0.2";

    explicit NetnsPair(const std::vector<std::string>& extra_console_ips = {}) {
        static std::atomic<int> counter{0};
        std::string tag = noru::test::machine_pid_tag() + "_" + std::to_string(counter++);
        a_ = "noru_it_a" + tag;
        b_ = "noru_it_b" + tag;
        if (geteuid() != 0) {
            why_ = "needs root to create network namespaces";
            return;
        }
        if (!ip({"netns", "add", a_})) {
            why_ = "cannot create a network namespace: " + last_;
            return;
        }
        made_a_ = true;
        made_b_ = ip({"netns", "add", b_});
        ok_ = made_b_ &&
              ip({"-n", a_, "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns",
                  b_}) &&
              ip({"-n", a_, "addr", "add", std::string(kAgentIp) + "/24", "dev", "va"}) &&
              ip({"-n", b_, "addr", "add", std::string(kConsoleIp) + "/24", "dev", "vb"});
        for (const auto& extra : extra_console_ips)
            ok_ = ok_ && ip({"-n", b_, "addr", "add", extra + "/24", "dev", "vb"});
        ok_ = ok_ && ip({"-n", a_, "link", "set", "lo", "up"}) &&
              ip({"-n", b_, "link", "set", "lo", "up"}) &&
              ip({"-n", a_, "link", "set", "va", "up"}) &&
              ip({"-n", b_, "link", "set", "vb", "up"}) &&
              // The limited broadcast needs a route to leave by.
              ip({"-n", a_, "route", "add", "default", "dev", "va"});
        if (!ok_) why_ = "namespace set-up failed: " + last_;
    }
    ~NetnsPair() {
        if (made_b_) ip({"netns", "del", b_});
        if (made_a_) ip({"netns", "del", a_});
    }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    std::vector<std::string> in_a(std::vector<std::string> args) const { return in(a_, args); }
    std::vector<std::string> in_b(std::vector<std::string> args) const { return in(b_, args); }

  private:
    static std::vector<std::string> in(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "netns", "exec", ns});
        return args;
    }
    bool ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        std::string out, err;
        int code = -1;
        bool ran = noru::platform::run_capture(args, &out, &code, 20000, &err);
        if (!ran || code != 0) {
            last_ = "'";
            for (const auto& a : args) last_ += a + " ";
            last_ += "' failed: " + out + err;
            return false;
        }
        return true;
    }
    std::string a_, b_, why_, last_;
    bool made_a_ = false, made_b_ = false, ok_ = false;
};

// The first window of process `pid` with this title on the test's X server, or empty.
std::string find_window(uint32_t pid, const std::string& title) {
    std::string out;
    int code = -1;
    if (!noru::platform::run_capture({"xdotool", "search", "--all", "--pid", std::to_string(pid),
                                      "--name", "^" + title + "$"},
                                     &out, &code, 5000) ||
        code != 0)
        return "";
    return out.substr(0, out.find('\n'));
}
bool has_window(uint32_t pid, const std::string& title) {
    return !find_window(pid, title).empty();
}

// Presses Return in the window (focus first: there is no window manager).
void press_return(const std::string& window) {
    std::string out;
    int code = -1;
    noru::platform::run_capture({"xdotool", "windowfocus", window}, &out, &code, 5000);
    noru::platform::run_capture({"xdotool", "key", "Return"}, &out, &code, 5000);
}

#define REQUIRE_NETNS(pair) \
    REQUIRE_DISPLAY();      \
    if (!(pair).ok()) GTEST_SKIP() << (pair).why()

// A console inside the consoles' namespace answering discovery on the real port 9999.
std::unique_ptr<LineProcess> netns_console(const NetnsPair& ns, std::vector<std::string> extra,
                                           uint16_t* port) {
    std::vector<std::string> args = {sim_path(), "--no-prompt", "--control-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<LineProcess>(ns.in_b(args));
    auto l = p->wait_prefix("LISTEN ", 10s);
    *port = l ? last_number(*l) : 0;
    if (!p->wait_prefix("DISCOVERY ", 5s)) *port = 0;
    return p;
}

struct DialogCase {
    const char* hook;
    bool connects;
    bool remembered;
};

TEST(NetnsDiscovery, DialogChoiceConnectsAndRemembersOnlyWhenTicked) {
    const DialogCase cases[] = {
        {"0", true, true},
        {"0,forget", true, false},
        {"cancel", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        NetnsPair ns;
        REQUIRE_NETNS(ns);
        uint16_t port = 0;
        auto console =
            netns_console(ns, {"--name", "Phòng thử", "--prio", "3", "--uuid", "u-77"}, &port);
        ASSERT_NE(port, 0) << console->dump();

        AgentHome h;  // no remembered console: the agent must discover one
        // After a cancel the message box is shown for real and answered below.
        LineProcess agent(ns.in_a({agent_path()}),
                          h.env({{"NORU_TEST_AUTOCHOOSE", c.hook},
                                 {"NORU_TEST_AUTOCHOOSE_DELAY_MS", "1500"},
                                 {"NORU_NO_MODAL_BOXES", c.connects ? "1" : "0"}}));
        // The request arrived by broadcast from the agent's side.
        EXPECT_TRUE(console->wait_prefix(std::string("WHO ") + NetnsPair::kAgentIp + ":", 20s))
            << console->dump() << agent.dump();
        // The dialog is on screen until the hook answers it.
        EXPECT_TRUE(noru::test::wait_until(
            [&] { return has_window(agent.proc()->pid(), "Chọn máy chủ"); }, 20s))
            << agent.dump();
        if (!c.connects) {
            // The agent waits on the box until the student closes it.
            std::string box;
            ASSERT_TRUE(noru::test::wait_until(
                [&] { return !(box = find_window(agent.proc()->pid(), "Kết nối")).empty(); }, 20s))
                << agent.dump();
            EXPECT_TRUE(agent.proc()->running());
            int code = -1;
            bool ended = false;
            for (int i = 0; i < 10 && !ended; ++i) {
                press_return(box);
                ended = agent.wait_exit(1s, &code);
            }
            ASSERT_TRUE(ended) << agent.dump();
            EXPECT_EQ(code, 2);
            EXPECT_FALSE(console->wait_prefix("CONNECTED", 0ms)) << console->dump();
            EXPECT_FALSE(h.read_profile().contains("preferred_server"));
            continue;
        }
        ASSERT_TRUE(console->wait_prefix(std::string("CONNECTED 1 ") + NetnsPair::kAgentIp, 30s))
            << console->dump() << agent.dump();
        EXPECT_TRUE(console->wait_prefix("PORTS 1 ", 10s)) << console->dump();
        auto p = h.read_profile();
        if (c.remembered) {
            ASSERT_TRUE(p.contains("preferred_server")) << p.dump();
            const auto& ps = p["preferred_server"];
            EXPECT_EQ(ps.value("ip", ""), NetnsPair::kConsoleIp);
            EXPECT_EQ(ps.value("port", 0), port);
            EXPECT_EQ(ps.value("uuid", ""), "u-77");
            EXPECT_EQ(ps.value("name", ""), "Phòng thử");
        } else {
            EXPECT_FALSE(p.contains("preferred_server")) << p.dump();
        }
    }
}

TEST(NetnsDiscovery, NoConsoleAnsweringEndsWithCodeTwoAfterSixAttempts) {
    NetnsPair ns;
    REQUIRE_NETNS(ns);
    AgentHome h;
    LineProcess agent(ns.in_a({agent_path()}), h.env({{"NORU_TEST_AUTOCHOOSE", "0"}}));
    int code = -1;
    ASSERT_TRUE(agent.wait_exit(90s, &code)) << agent.dump();
    EXPECT_EQ(code, 2);
    auto lines = agent.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kNoneFound)), 6) << agent.dump();
}

TEST(NetnsDiscovery, RememberedConsoleIsUsedWithoutAsking) {
    NetnsPair ns;
    REQUIRE_NETNS(ns);
    uint16_t port = 0;
    auto console = netns_console(ns, {"--uuid", "u-1"}, &port);
    ASSERT_NE(port, 0) << console->dump();
    AgentHome h;
    h.write_profile(remembered(NetnsPair::kConsoleIp, port, "u-1"));
    LineProcess agent(ns.in_a({agent_path()}), h.env({{"NORU_TEST_AUTOCHOOSE", "cancel"}}));
    ASSERT_TRUE(console->wait_prefix("PORTS 1 ", 30s)) << console->dump() << agent.dump();
    // Reachable at once: no discovery request was sent and the dialog never came up.
    EXPECT_FALSE(console->wait_prefix("WHO ", 0ms)) << console->dump();
    EXPECT_FALSE(has_window(agent.proc()->pid(), "Chọn máy chủ"));
}

TEST(NetnsFailover, RememberedConsoleFoundAgainByUuidAtItsNewAddress) {
    const std::string old_ip = "10.77.0.9", decoy_ip = "10.77.0.3";
    NetnsPair ns({old_ip, decoy_ip});
    REQUIRE_NETNS(ns);
    // The console now sits at 10.77.0.2; its old address still exists but nothing listens
    // there, so the remembered target is refused at once. A decoy with a higher priority and
    // another uuid answers discovery too.
    uint16_t port = 0;
    auto console = netns_console(ns,
                                 {"--bind", NetnsPair::kConsoleIp, "--discovery-bind", "0.0.0.0",
                                  "--name", "Phòng 7", "--uuid", "uuid-real"},
                                 &port);
    ASSERT_NE(port, 0) << console->dump();
    uint16_t decoy_port = 0;
    auto decoy = netns_console(ns,
                               {"--bind", decoy_ip, "--discovery-bind", "0.0.0.0", "--name",
                                "Decoy", "--prio", "9", "--uuid", "uuid-decoy"},
                               &decoy_port);
    ASSERT_NE(decoy_port, 0) << decoy->dump();

    AgentHome h;
    auto profile = remembered(old_ip, port, "uuid-real");
    h.write_profile(profile);
    LineProcess agent(ns.in_a({agent_path()}), h.env());

    ASSERT_TRUE(console->wait_prefix(std::string("CONNECTED 1 ") + NetnsPair::kAgentIp, 40s))
        << console->dump() << agent.dump();
    EXPECT_TRUE(console->wait_prefix("PORTS 1 ", 10s)) << console->dump();
    EXPECT_FALSE(decoy->wait_prefix("CONNECTED", 0ms)) << decoy->dump();

    // One failed attempt, the search, the new address.
    auto lines = agent.lines();
    auto count_prefix = [&](const std::string& p) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return starts_with(l, p); });
    };
    EXPECT_EQ(count_prefix(std::string(kNoConnect) + old_ip + ":" + std::to_string(port)), 1)
        << agent.dump();
    EXPECT_EQ(count_prefix(kUuidSearch), 1) << agent.dump();
    EXPECT_EQ(
        count_prefix(std::string(kUuidFound) + NetnsPair::kConsoleIp + ":" + std::to_string(port)),
        1)
        << agent.dump();

    auto ps = h.read_profile()["preferred_server"];
    EXPECT_EQ(ps.value("ip", ""), NetnsPair::kConsoleIp);
    EXPECT_EQ(ps.value("port", 0), port);
    EXPECT_EQ(ps.value("uuid", ""), "uuid-real");
    EXPECT_EQ(ps.value("name", ""), "Phòng 7");
}

}  // namespace
