// The filter's firewall rules and the desktop proxy setting. Runs only inside a network
// namespace that the test command makes (unshare -n): the host's own firewall is never touched.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/web_filter.h"
#include "restrictions/internet_filter.h"
#include "restrictions/restrictions_commands.h"
#include "support/http_test_server.h"
#include "support/test_util.h"

namespace pf = noru::platform;
namespace rs = noru::restrictions;

namespace {

bool only_loopback() {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int count = 0;
    bool lo = false;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string n;
        name >> n;
        ++count;
        lo = lo || n == "lo";
    }
    return count == 1 && lo;
}

std::string run(std::vector<std::string> args) {
    std::string out;
    int code = -1;
    EXPECT_TRUE(pf::run_capture(args, &out, &code, 20000)) << args[0];
    return out;
}

int reject_rules() {
    const std::string rules = run({"iptables", "-S", "OUTPUT"});
    int n = 0;
    for (size_t p = rules.find("-j REJECT"); p != std::string::npos;
         p = rules.find("-j REJECT", p + 1))
        ++n;
    return n;
}

std::string gsetting(const std::string& schema, const std::string& key) {
    std::string v = run({"gsettings", "get", schema, key});
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

class FilterNetns : public testing::Test {
  protected:
    void SetUp() override {
        // Refuses to run where it could change the host's firewall.
        if (!only_loopback()) GTEST_SKIP() << "needs a network namespace with loopback only";
        if (pf::find_in_path("iptables").empty()) GTEST_SKIP() << "iptables is not installed";
        // A settings store of the test's own, read without a session bus.
        pf::env_set("GSETTINGS_BACKEND", "keyfile");
        pf::env_set("XDG_CONFIG_HOME", home_.path());
    }
    void TearDown() override { rs::disable_filter(); }
    noru::test::TempDir home_;
};

TEST_F(FilterNetns, RulesAreAddedOnceAndEveryCopyIsRemoved) {
    ASSERT_EQ(0, reject_rules());
    rs::enable_filter(nlohmann::json::array({"a"}), nlohmann::json::array());
    EXPECT_EQ(3, reject_rules());
    rs::enable_filter(nlohmann::json::array(), nlohmann::json::array({"b"}));
    EXPECT_EQ(3, reject_rules());
    for (const auto& rule : pf::web_block_rules()) EXPECT_TRUE(pf::web_block_rule_present(rule));
    // Inserted at the head one by one: the last rule ends up first.
    const std::string listing = run({"iptables", "-S", "OUTPUT"});
    const auto udp = listing.find("-p udp"), tcp443 = listing.find("--dport 443"),
               tcp80 = listing.find("--dport 80 ");
    EXPECT_LT(udp, tcp443);
    EXPECT_LT(tcp443, tcp80);

    // Copies added by hand go too.
    for (const auto& rule : pf::web_block_rules()) {
        std::vector<std::string> args = {"iptables", "-A", "OUTPUT"};
        args.insert(args.end(), rule.begin(), rule.end());
        run(args);
        run(args);
    }
    EXPECT_EQ(9, reject_rules());
    rs::disable_filter();
    EXPECT_EQ(0, reject_rules());
    EXPECT_FALSE(rs::filter_running());
}

TEST_F(FilterNetns, OffAlsoRemovesTheRulesWithoutTheMarkExemption) {
    rs::enable_filter(nlohmann::json::array({"a"}), nlohmann::json::array());
    ASSERT_EQ(3, reject_rules());
    // As an older agent or an administrator added them, twice each.
    for (const auto& rule : pf::unmarked_web_block_rules()) {
        std::vector<std::string> args = {"iptables", "-A", "OUTPUT"};
        args.insert(args.end(), rule.begin(), rule.end());
        run(args);
        run(args);
    }
    ASSERT_EQ(9, reject_rules());
    rs::disable_filter();
    EXPECT_EQ(0, reject_rules()) << run({"iptables", "-S", "OUTPUT"});
}

TEST_F(FilterNetns, DirectWebConnectionIsRefusedWhileTheProxyReachesAnAllowedHost) {
    auto web = pf::TcpListener::listen("127.0.0.1", 80, 16, true);
    ASSERT_TRUE(web.valid()) << "port 80 in the namespace";
    web.close();
    // The origin on port 80.
    std::thread origin([] {
        auto l = pf::TcpListener::listen("127.0.0.1", 80, 16, true);
        auto s = l.accept(15000);
        if (!s.valid()) return;
        s.set_recv_timeout(5000);
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
            const long n = s.recv_some(buf, sizeof buf);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
        }
        s.send_all(
            std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
                        "allowed"));
        s.shutdown();
    });
    rs::enable_filter(nlohmann::json::array({"127.0.0.1"}), nlohmann::json::array());
    ASSERT_TRUE(rs::filter_running());

    std::string err;
    auto direct = pf::TcpSocket::connect("127.0.0.1", 80, 3000, &err);
    EXPECT_FALSE(direct.valid());
    EXPECT_NE(std::string::npos, err.find("refused")) << err;

    std::string out;
    int code = -1;
    ASSERT_TRUE(pf::run_capture({"curl", "-s", "--noproxy", "", "--max-time", "20", "-x",
                                 "http://127.0.0.1:18081", "http://127.0.0.1/"},
                                &out, &code, 30000));
    EXPECT_EQ(0, code);
    EXPECT_EQ("allowed", out);
    origin.join();
}

TEST_F(FilterNetns, DesktopProxySettingPointsAtTheFilterAndComesBack) {
    if (pf::find_in_path("gsettings").empty()) GTEST_SKIP() << "gsettings is not installed";
    run({"gsettings", "set", "org.gnome.system.proxy", "mode", "auto"});
    run({"gsettings", "set", "org.gnome.system.proxy.http", "host", "old.proxy"});
    run({"gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"});
    ASSERT_EQ("'auto'", gsetting("org.gnome.system.proxy", "mode"));

    rs::enable_filter(nlohmann::json::array(), nlohmann::json::array({"x"}));
    EXPECT_EQ("'manual'", gsetting("org.gnome.system.proxy", "mode"));
    EXPECT_EQ("'127.0.0.1'", gsetting("org.gnome.system.proxy.http", "host"));
    EXPECT_EQ("18081", gsetting("org.gnome.system.proxy.http", "port"));
    EXPECT_EQ("'127.0.0.1'", gsetting("org.gnome.system.proxy.https", "host"));
    EXPECT_EQ("18081", gsetting("org.gnome.system.proxy.https", "port"));
    // Switching lists keeps what the student had before the first "on".
    rs::enable_filter(nlohmann::json::array({"y"}), nlohmann::json::array());

    rs::disable_filter();
    EXPECT_EQ("'auto'", gsetting("org.gnome.system.proxy", "mode"));
    EXPECT_EQ("'old.proxy'", gsetting("org.gnome.system.proxy.http", "host"));
    EXPECT_EQ("3128", gsetting("org.gnome.system.proxy.http", "port"));
}

}  // namespace

namespace {

// The command row itself, as the control thread runs it.
std::string run_row(const std::string& id, const std::string& cmd) {
    static noru::AgentContext agent;
    for (const auto& def : rs::commands()) {
        if (def.id != id) continue;
        testing::internal::CaptureStdout();
        try {
            def.handle(cmd, def.parse(cmd), noru::CommandContext{nullptr, agent});
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    ADD_FAILURE() << "no row " << id;
    return {};
}

TEST_F(FilterNetns, CommandRowSwitchesModesAndANonTextKeywordLeavesTheFilterOff) {
    EXPECT_EQ("🔒 NetFilter: ALLOW ['a.vn', \"it's\"]\n",
              run_row("netfilter_apply",
                      R"(__netfilter_apply__|{"mode":"ALLOW","whitelist":["a.vn","it's"]})"));
    EXPECT_TRUE(rs::filter_running());
    EXPECT_EQ(3, reject_rules());
    // Any other mode changes nothing.
    EXPECT_EQ("⚠️ NetFilter: mode không hợp lệ: strict\n",
              run_row("netfilter_apply", R"(__netfilter_apply__|{"mode":"strict"})"));
    EXPECT_TRUE(rs::filter_running());
    EXPECT_EQ(
        "🔒 NetFilter: BLOCK []\n",
        run_row("netfilter_apply", R"(__netfilter_apply__|{"mode":"block","blacklist":null})"));
    EXPECT_THROW(
        run_row("netfilter_apply", R"(__netfilter_apply__|{"mode":"block","blacklist":["x",1]})"),
        std::exception);
    EXPECT_FALSE(rs::filter_running());
    EXPECT_EQ(0, reject_rules());
    rs::enable_filter(nlohmann::json::array(), nlohmann::json::array());
    EXPECT_EQ("🔓 NetFilter: OFF\n",
              run_row("netfilter_apply", R"(__netfilter_apply__|{"mode":null})"));
    EXPECT_FALSE(rs::filter_running());
    EXPECT_EQ(0, reject_rules());
}

}  // namespace
