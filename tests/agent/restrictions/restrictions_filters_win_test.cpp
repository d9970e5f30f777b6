// The restrictions' Win32 side under Wine: the registry writes of the USB block and the proxy
// setting, the process-table walk and skip test of the application filter, its watchdog, and
// closing applications, against processes that the test starts.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include "core/http_get.h"
#include "platform/net.h"
#include "platform/proxy.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "restrictions/app_filter.h"
#include "restrictions/close_all_app.h"
#include "restrictions/internet_filter.h"
#include "restrictions/lock_usb.h"
#include "support/test_util.h"
#include "platform/platform_test_util.h"

namespace pf = noru::platform;
namespace rs = noru::restrictions;
using noru::test::child_path;
using noru::test::helper_copy;
using noru::test::read_line;
using noru::test::start_piped;
using noru::test::unique_name;

namespace {

const char kUsbStor[] = "SYSTEM\\CurrentControlSet\\Services\\USBSTOR";
const char kInternet[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

TEST(WinUsbBlock, StartTypeIsWrittenInTheNativeView) {
    struct Case {
        bool block;
        uint32_t start;
    };
    for (const Case c : {Case{true, 4}, Case{true, 4}, Case{false, 3}}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(rs::set_usb_blocked(c.block));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string("[usb_block] Set USBSTOR Start=") + std::to_string(c.start) +
                      " (block=" + (c.block ? "True" : "False") + ") OK.\n",
                  out);
        EXPECT_EQ(c.start, pf::reg_get_dword(pf::RegHive::local_machine, kUsbStor, "Start", true));
    }
}

// The default connection's proxy option, as browsers read it.
std::wstring per_connection_server() {
    INTERNET_PER_CONN_OPTIONW opt{};
    opt.dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 1;
    list.pOptions = &opt;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return L"(query failed)";
    std::wstring v = opt.Value.pszValue ? opt.Value.pszValue : L"";
    if (opt.Value.pszValue) GlobalFree(opt.Value.pszValue);
    return v;
}

TEST(WinProxySetting, ADanglingSettingOfTheFilterIsClearedAndASchoolsProxyStays) {
    const auto hive = pf::RegHive::current_user;
    struct Case {
        const char* server;
        bool cleared;
    };
    for (const Case& c : {Case{"127.0.0.1:18081", true}, Case{"10.0.0.1:3128", false}}) {
        SCOPED_TRACE(c.server);
        ASSERT_TRUE(pf::reg_set_dword(hive, kInternet, "ProxyEnable", 1, false, false).ok);
        ASSERT_TRUE(pf::reg_set_string(hive, kInternet, "ProxyServer", c.server, false, false).ok);
        testing::internal::CaptureStdout();
        rs::clear_dangling_proxy();  // no filter of this process runs
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.cleared) {
            EXPECT_EQ(0u, pf::reg_get_dword(hive, kInternet, "ProxyEnable", false));
            EXPECT_FALSE(pf::reg_get_string(hive, kInternet, "ProxyServer", false));
            EXPECT_NE(std::string::npos, log.find("NetFilter: cleared")) << log;
        } else {
            EXPECT_EQ(1u, pf::reg_get_dword(hive, kInternet, "ProxyEnable", false));
            EXPECT_EQ(c.server, pf::reg_get_string(hive, kInternet, "ProxyServer", false));
            EXPECT_EQ("", log);
        }
    }
    // While its own filter runs, the agent leaves its setting alone.
    rs::enable_filter(nlohmann::json::array(), nlohmann::json::array());
    rs::clear_dangling_proxy();
    EXPECT_EQ("127.0.0.1:18081", pf::reg_get_string(hive, kInternet, "ProxyServer", false));
    EXPECT_EQ(L"127.0.0.1:18081", per_connection_server());
    rs::disable_filter();
    EXPECT_NE(L"127.0.0.1:18081", per_connection_server());
    pf::reg_set_dword(hive, kInternet, "ProxyEnable", 0, false, false);
    pf::reg_delete_value(hive, kInternet, "ProxyServer", false);
}

TEST(WinProxySetting, ValuesAppearAndDisappear) {
    const auto hive = pf::RegHive::current_user;
    rs::enable_filter(nlohmann::json::array({"allowed.test", "127.0.0.1"}),
                      nlohmann::json::array());
    EXPECT_EQ(1u, pf::reg_get_dword(hive, kInternet, "ProxyEnable", false));
    EXPECT_EQ("127.0.0.1:18081", pf::reg_get_string(hive, kInternet, "ProxyServer", false));
    // The proxy the setting names answers: a host off the list gets the refusal.
    auto s = pf::TcpSocket::connect("127.0.0.1", 18081, 5000);
    ASSERT_TRUE(s.valid());
    s.set_recv_timeout(5000);
    s.send_all(std::string("GET http://other.test/ HTTP/1.1\r\nHost: other.test\r\n\r\n"));
    std::string got(sizeof rs::kRefusalResponse - 1, '\0');
    EXPECT_TRUE(s.recv_exact(got.data(), got.size()));
    EXPECT_EQ(rs::kRefusalResponse, got);

    // An allowed host gets its tunnel, and the relay carries both directions.
    auto target = pf::TcpListener::listen("127.0.0.1", 0, 4, true);
    ASSERT_TRUE(target.valid());
    std::thread echo([&] {
        auto c = target.accept(10000);
        char buf[4];
        if (c.valid() && c.recv_exact(buf, 4)) c.send_all(std::string("pong"));
    });
    auto t = pf::TcpSocket::connect("127.0.0.1", 18081, 5000);
    ASSERT_TRUE(t.valid());
    t.set_recv_timeout(5000);
    t.send_all("CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\n");
    std::string tunnel(sizeof rs::kTunnelResponse - 1, '\0');
    EXPECT_TRUE(t.recv_exact(tunnel.data(), tunnel.size()));
    EXPECT_EQ(rs::kTunnelResponse, tunnel);
    t.send_all(std::string("ping"));
    char pong[4] = {};
    EXPECT_TRUE(t.recv_exact(pong, 4));
    EXPECT_EQ("pong", std::string(pong, 4));
    echo.join();

    rs::disable_filter();
    EXPECT_EQ(0u, pf::reg_get_dword(hive, kInternet, "ProxyEnable", false));
    EXPECT_FALSE(pf::reg_get_string(hive, kInternet, "ProxyServer", false));
    // "Off" with no filter on still clears a proxy left behind.
    ASSERT_TRUE(
        pf::reg_set_string(hive, kInternet, "ProxyServer", "10.0.0.1:8080", false, false).ok);
    rs::disable_filter();
    EXPECT_FALSE(pf::reg_get_string(hive, kInternet, "ProxyServer", false));
    EXPECT_FALSE(pf::TcpSocket::connect("127.0.0.1", 18081, 500).valid());
}

// Downloads take the user's proxy setting, which libcurl does not read by itself: with the
// filter on, an outside host reaches the filter (and its refusal) instead of going direct.
TEST(WinProxySetting, DownloadsGoThroughTheUsersProxy) {
    // A port of the test's own, so that no other filter on this machine answers.
    uint16_t port = 0;
    {
        auto probe = pf::TcpListener::listen("127.0.0.1", 0, 1, true);
        ASSERT_TRUE(probe.valid());
        port = probe.port();
    }
    rs::enable_filter(nlohmann::json::array(), nlohmann::json::array({"blocked"}), port);
    const auto user = pf::user_proxy_config();
    ASSERT_TRUE(user) << "the setting the filter made is not read back";
    EXPECT_EQ("127.0.0.1:" + std::to_string(port),
              pf::proxy_for_url(*user, "http://exam.blocked.test/a.png"));
    std::string body;
    const auto r = noru::http_get(
        "http://exam.blocked.test/a.png",
        [&](const char* d, size_t n, std::string*) {
            body.append(d, n);
            return true;
        },
        [] {
            noru::HttpGetOptions o;
            o.connect_timeout_ms = 5000;
            o.read_timeout_ms = 5000;
            return o;
        }());
    // The filter's refusal: the request went to it (direct, the name would not even resolve).
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(403, r.status) << r.error;
    rs::disable_filter();
    EXPECT_FALSE(pf::user_proxy_config() &&
                 !pf::proxy_for_url(*pf::user_proxy_config(), "http://x.test/").empty());
}

// A child of the test (a descendant of the "agent") and an orphan whose parent has ended.
struct Family {
    std::unique_ptr<pf::Process> child;
    uint32_t orphan = 0;
};

Family start_family(const std::string& path, const std::vector<std::string>& orphan_ops,
                    const std::vector<std::string>& child_ops) {
    Family f;
    std::vector<std::string> args = {path, "spawn", path, std::to_string(orphan_ops.size())};
    args.insert(args.end(), orphan_ops.begin(), orphan_ops.end());
    auto parent = start_piped(args);
    EXPECT_TRUE(parent);
    if (!parent) return f;
    f.orphan = static_cast<uint32_t>(std::stoul("0" + read_line(*parent)));
    EXPECT_TRUE(parent->wait_for(10000));
    std::vector<std::string> cargs = {path};
    cargs.insert(cargs.end(), child_ops.begin(), child_ops.end());
    f.child = start_piped(cargs);
    EXPECT_TRUE(f.child);
    return f;
}

class WinAppFilter : public testing::Test {
  protected:
    void TearDown() override {
        rs::app_filter_stop();
        if (fam_.child) fam_.child->terminate_then_kill(1000);
        if (fam_.orphan) pf::kill_process(fam_.orphan);
    }
    noru::test::TempDir dir_;
    Family fam_;
};

TEST_F(WinAppFilter, ProcessWalkAndSkipTest) {
    const std::string name = unique_name("noru_af_");
    fam_ = start_family(helper_copy(child_path(), dir_.path(), name), {"sleep", "30000"},
                        {"sleep", "30000"});
    ASSERT_NE(0u, fam_.orphan);
    const rs::AgentIdentity agent = rs::current_agent_identity();
    EXPECT_EQ(pf::current_pid(), agent.pid);
    EXPECT_EQ("restrictions_win_test.exe", agent.name);
    // Wine reports the account of every process of the prefix's user.
    EXPECT_FALSE(agent.user.empty());
    const rs::ProcessSnapshot table(pf::list_processes(pf::pf_path | pf::pf_user));
    const auto* child = table.find(fam_.child->pid());
    const auto* orphan = table.find(fam_.orphan);
    ASSERT_TRUE(child && orphan);
    EXPECT_EQ(pf::current_pid(), child->ppid);
    EXPECT_EQ(agent.user, orphan->user);
    EXPECT_TRUE(rs::app_filter_skip(*child, agent, table));
    EXPECT_FALSE(rs::app_filter_skip(*orphan, agent, table));
    // The agent's own ancestors are spared: its parent is in the table.
    const auto* me = table.find(agent.pid);
    ASSERT_TRUE(me);
    if (const auto* parent = table.find(me->ppid)) {
        EXPECT_TRUE(rs::app_filter_skip(*parent, agent, table));
    }
    rs::AppFilterConfig cfg;
    cfg.mode = "block";
    cfg.blacklist = {name + ".exe"};
    // One pass in block mode plans the orphan and nothing of the agent's own; the table may
    // still list the spawner that has just ended, which bears the same name.
    const auto plan = rs::app_filter_plan(cfg, table, {}, agent);
    EXPECT_NE(plan.end(), std::find(plan.begin(), plan.end(), fam_.orphan));
    EXPECT_EQ(plan.end(), std::find(plan.begin(), plan.end(), fam_.child->pid()));
    // Besides those, only what runs below the orphan (the system may start a helper there).
    for (uint32_t pid : plan) {
        const auto* p = table.find(pid);
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->name == name + ".exe" || table.has_ancestor(pid, fam_.orphan, 8, false))
            << pid << " " << p->name << " parent " << p->ppid << " orphan " << fam_.orphan;
    }
}

TEST_F(WinAppFilter, WatchdogEndsBlockedProgramsButNotTheAgentsChildren) {
    const std::string name = unique_name("noru_af_");
    fam_ = start_family(helper_copy(child_path(), dir_.path(), name), {"sleep", "30000"},
                        {"sleep", "30000"});
    ASSERT_NE(0u, fam_.orphan);
    // Capitals and a trailing blank: trimmed and lowered.
    rs::app_filter_apply({{"mode", "block"},
                          {"match", "EXE"},
                          {"blacklist", nlohmann::json::array({"  " + name + ".EXE "})}});
    ASSERT_TRUE(rs::app_filter_running());
    EXPECT_TRUE(pf::wait_process_gone(fam_.orphan, 10000));
    EXPECT_TRUE(fam_.child->running());
    const auto t0 = std::chrono::steady_clock::now();
    rs::app_filter_apply({{"mode", "off"}});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1600));
    EXPECT_FALSE(rs::app_filter_running());
    fam_.orphan = 0;
}

TEST(WinCloseApps, WindowsOfTheUserCloseOrEndAndTheAgentsOwnStay) {
    noru::test::TempDir dir;
    const std::string win = helper_copy(pf::path_join(pf::executable_dir(), "noru_winchild.exe"),
                                        dir.path(), unique_name("noru_ca_"));
    const std::string pchild = helper_copy(child_path(), dir.path(), unique_name("noru_cp_"));
    // Orphans with windows: one closes when asked, one refuses.
    auto spawn = [&](const std::string& kind, const std::string& title) {
        auto parent = start_piped({pchild, "spawn", win, "2", kind, title});
        EXPECT_TRUE(parent);
        const uint32_t pid = static_cast<uint32_t>(std::stoul("0" + read_line(*parent)));
        parent->wait_for(10000);
        return pid;
    };
    const uint32_t polite = spawn("window", "noru close polite");
    const uint32_t stubborn = spawn("stubborn-window", "noru close stubborn");
    auto own = start_piped({win, "window", "noru close own"});
    ASSERT_TRUE(own);
    ASSERT_EQ("shown", read_line(*own));
    ASSERT_TRUE(noru::test::wait_until(
        [&] {
            int shown = 0;
            for (const auto& w : pf::top_level_windows())
                shown += w.visible && (w.pid == polite || w.pid == stubborn);
            return shown == 2;
        },
        std::chrono::seconds(10)));

    const auto t0 = std::chrono::steady_clock::now();
    rs::close_all_non_essential_apps();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_TRUE(pf::wait_process_gone(polite, 5000));
    EXPECT_TRUE(pf::wait_process_gone(stubborn, 5000));
    EXPECT_TRUE(own->running());
    own->terminate_then_kill(2000);
    pf::kill_process(polite);
    pf::kill_process(stubborn);
}

}  // namespace
