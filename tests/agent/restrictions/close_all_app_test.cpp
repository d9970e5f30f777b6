// Closing applications on Linux under a real window manager (openbox on a private Xvfb) that
// wmctrl talks to; the test process plays the agent.
#include "restrictions/close_all_app.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "support/test_util.h"

namespace pf = noru::platform;
namespace rs = noru::restrictions;
using namespace std::chrono_literals;

namespace {

TEST(WmctrlList, WindowLinesWithNumericProcessIds) {
    const std::string text =
        "0x00e00003  0 4242   host Editor — notes\n"
        "0x01000007 -1 17     host\n"
        "0x01200001  0 abc    host Not a pid\n"
        "garbage line here\n"
        "0x1 0\n"
        "\n"
        "0x02000001  1 0      host Desktop\n";
    const auto w = rs::parse_wmctrl_list(text);
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ("0x00e00003", w[0].id);
    EXPECT_EQ(4242u, w[0].pid);
    EXPECT_EQ("0x01000007", w[1].id);
    EXPECT_EQ(17u, w[1].pid);
    EXPECT_EQ(0u, w[2].pid);
}

TEST(CloseAppsNames, MediaBrowsersAndEssentials) {
    struct Case {
        const char* name;
        bool media, browser, essential;
    };
    const Case cases[] = {
        {"mpv", true, false, false},
        {"ffplay.exe", true, false, false},
        {"firefox", true, true, false},
        {"opera", false, true, false},
        {"google-chrome-stable", false, true, false},
        {"explorer.exe", false, false, true},
        {"norudesk.exe", false, false, true},
        {"notepad.exe", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.media, rs::is_media_or_browser_name(c.name)) << c.name;
        EXPECT_EQ(c.browser, rs::is_linux_browser_name(c.name)) << c.name;
        EXPECT_EQ(c.essential, rs::is_essential_image(c.name, "norudesk.exe")) << c.name;
    }
}

pf::ProcessInfo proc(uint32_t pid, uint32_t ppid, const char* name, const char* user = "PC\\st") {
    pf::ProcessInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = name;
    p.user = user;
    return p;
}

pf::TopLevelWindow window(pf::NativeWindow h, uint32_t pid, bool visible, bool cloaked) {
    pf::TopLevelWindow w;
    w.handle = h;
    w.pid = pid;
    w.title = "w";
    w.visible = visible;
    w.cloaked = cloaked;
    return w;
}

// The Windows steps' choice: the shell's hosts and cloaked windows are never asked to close.
TEST(CloseAppsPlan, ShellHostsAndCloakedWindowsStay) {
    const rs::ProcessSnapshot t({
        proc(4, 0, "wininit.exe", "SYSTEM"),
        proc(100, 4, "Norudesk.exe"),
        proc(101, 100, "mpv.exe"),
        proc(102, 100, "helper.exe"),
        proc(200, 4, "notepad.exe"),
        proc(201, 4, "StartMenuExperienceHost.exe"),
        proc(202, 4, "ShellExperienceHost.exe"),
        proc(203, 4, "SearchHost.exe"),
        proc(204, 4, "SearchApp.exe"),
        proc(205, 4, "TextInputHost.exe"),
        proc(206, 4, "ApplicationFrameHost.exe"),
        proc(207, 4, "ctfmon.exe"),
        proc(208, 4, "Calculator.exe"),
        proc(209, 4, "WindowsTerminal.exe"),
        proc(210, 4, "notepad.exe", "PC\\other"),
        proc(211, 4, "ffplay.exe"),
    });
    std::vector<pf::TopLevelWindow> windows;
    for (uint32_t pid = 200; pid <= 211; ++pid)
        windows.push_back(window(pid * 10, pid, true, false));
    windows.push_back(window(2001, 200, true, false));   // notepad's second window
    windows.push_back(window(2002, 200, false, false));  // hidden: not asked
    windows.push_back(window(2081, 208, true, true));    // a parked modern app: cloaked
    windows[8].cloaked = true;                           // Calculator's only window too
    windows.push_back(window(1010, 101, true, false));   // the agent's player: asked
    windows.push_back(window(1020, 102, true, false));   // the agent's helper: spared
    const rs::AgentIdentity agent{100, "norudesk.exe", "PC\\st"};
    const auto plan = rs::close_apps_plan(windows, t, agent);
    EXPECT_EQ((std::vector<uint32_t>{101, 200, 211}), plan.candidates);
    EXPECT_EQ((std::vector<pf::NativeWindow>{2000, 2110, 2001, 1010}), plan.windows);
    for (const char* shell :
         {"startmenuexperiencehost.exe", "shellexperiencehost.exe", "searchhost.exe",
          "searchapp.exe", "textinputhost.exe", "applicationframehost.exe", "ctfmon.exe"}) {
        EXPECT_TRUE(rs::is_essential_image(shell, "norudesk.exe")) << shell;
        EXPECT_TRUE(rs::is_protected_image(shell)) << shell;  // the one shared list
    }
    // The filter spares every ffplay; closing applications may end one it did not start.
    EXPECT_TRUE(rs::is_protected_image("ffplay.exe"));
    EXPECT_FALSE(rs::is_essential_image("ffplay.exe", "norudesk.exe"));
}

std::optional<uint32_t> pid_of_path(const std::string& path) {
    for (const auto& p : pf::list_processes(pf::pf_path))
        if (p.path == path) return p.pid;
    return std::nullopt;
}

class CloseApps : public testing::Test {
  protected:
    void SetUp() override {
        // It ends every browser and player of its user: only where it sees its own alone.
        if (pf::list_processes().size() > 20 || pf::current_pid() == 1)
            GTEST_SKIP() << "needs a PID namespace of its own (unshare --pid --fork --mount-proc)";
        if (pf::find_in_path("openbox").empty() || pf::find_in_path("wmctrl").empty())
            GTEST_FAIL() << "openbox and wmctrl are needed (tools/packages.txt)";
        pf::ProcessOptions o;
        o.args = {"openbox", "--sm-disable"};
        o.out = pf::Stdio::null();
        o.err = pf::Stdio::null();
        wm_ = pf::Process::start(o);
        ASSERT_TRUE(wm_);
        // Ready once it publishes its client list (empty at first).
        ASSERT_TRUE(noru::test::wait_until([] { return pf::wm_window_list().has_value(); }, 10s))
            << "openbox " << (wm_->running() ? "runs" : "has ended");
        ::chmod(dir_.path().c_str(), 0755);
    }
    void TearDown() override {
        for (auto& c : children_) c->terminate_then_kill(500);
        for (uint32_t pid : strays_) pf::kill_process(pid);
        if (wm_) wm_->terminate_then_kill(1000);
    }
    // A copy of a harmless program under another name: the name is what the sequence reads.
    std::string named(const std::string& name) {
        std::string path = dir_.file(name);
        std::filesystem::copy_file(pf::find_in_path("sleep"), path);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    uint32_t detached(const std::vector<std::string>& args, const std::string& path) {
        std::string err;
        EXPECT_TRUE(pf::start_detached(args, true, &err)) << err;
        std::optional<uint32_t> pid;
        EXPECT_TRUE(
            noru::test::wait_until([&] { return (pid = pid_of_path(path)).has_value(); }, 10s))
            << path;
        if (pid) strays_.push_back(*pid);
        return pid.value_or(0);
    }
    pf::Process& child(const std::vector<std::string>& args) {
        pf::ProcessOptions o;
        o.args = args;
        children_.push_back(pf::Process::start(o));
        EXPECT_TRUE(children_.back());
        return *children_.back();
    }
    bool reported(const std::string& file, const std::string& what) {
        return noru::test::read_file(file).find(what) != std::string::npos;
    }

    noru::test::TempDir dir_;
    std::unique_ptr<pf::Process> wm_;
    std::vector<std::unique_ptr<pf::Process>> children_;
    std::vector<uint32_t> strays_;
};

TEST_F(CloseApps, UserWindowsAndBrowsersCloseWhileOtherUsersAndOwnChildrenAreSpared) {
    const std::string xwin = noru::test::bin_dir() + "/noru_xwin";
    const std::string theirs = dir_.file("theirs.txt"), mine = dir_.file("mine.txt");
    // A window of the student's that the agent did not start.
    const uint32_t student = detached({xwin, "student window", theirs}, xwin);
    // A window of the agent's own child.
    pf::Process& own_window = child({xwin, "agent's window", mine});
    // Both managed by the window manager: what wmctrl lists is what the sequence sees.
    std::string listing;
    ASSERT_TRUE(noru::test::wait_until(
        [&] {
            listing = pf::wm_window_list().value_or("");
            int managed = 0;
            for (const auto& w : rs::parse_wmctrl_list(listing))
                managed += w.pid == student || w.pid == own_window.pid();
            return managed == 2;
        },
        20s))
        << listing << " openbox " << (wm_->running() ? "runs" : "has ended");

    const uint32_t browser = detached({named("firefox"), "60"}, dir_.file("firefox"));
    const uint32_t other_user = detached(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", named("chromium"), "60"},
        dir_.file("chromium"));
    pf::Process& own_browser = child({named("opera"), "60"});
    pf::Process& own_player = child({named("mpv"), "60"});

    rs::close_all_non_essential_apps();

    EXPECT_TRUE(noru::test::wait_until([&] { return reported(theirs, "close-request"); }, 5s));
    EXPECT_FALSE(reported(mine, "close-request"));
    EXPECT_TRUE(own_window.running());
    EXPECT_TRUE(pf::wait_process_gone(browser, 3000));
    EXPECT_TRUE(pf::process_alive(other_user));
    EXPECT_TRUE(own_browser.running());
    // The agent's own players end too.
    EXPECT_TRUE(own_player.wait_for(3000));
}

TEST_F(CloseApps, NothingHappensWithoutWmctrl) {
    const uint32_t browser = detached({named("firefox"), "60"}, dir_.file("firefox"));
    const auto path = pf::env_get("PATH").value_or("");
    // A search path without wmctrl (the test's own copies only).
    pf::env_set("PATH", dir_.path());
    rs::close_all_non_essential_apps();
    pf::env_set("PATH", path);
    EXPECT_TRUE(pf::process_alive(browser));
}

}  // namespace
