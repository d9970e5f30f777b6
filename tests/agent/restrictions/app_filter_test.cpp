// The application filter's decisions on process tables made up by the test, and its watchdog's
// life on a system where it filters nothing.
#include "restrictions/app_filter.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "restrictions/restrictions_commands.h"

namespace pf = noru::platform;
namespace rs = noru::restrictions;

namespace {

pf::ProcessInfo proc(uint32_t pid, uint32_t ppid, const char* name, const char* user = "PC\\st",
                     const char* path = "") {
    pf::ProcessInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = name;
    p.user = user;
    p.path = path;
    return p;
}

// The agent is 100 (started by 50, started by 4 "wininit"); the student's programs around it.
rs::ProcessSnapshot table() {
    return rs::ProcessSnapshot({
        proc(4, 0, "wininit.exe", "SYSTEM"),
        proc(50, 4, "Norustart.exe"),
        proc(100, 50, "Norudesk.exe"),
        proc(101, 100, "mpv.exe"),
        proc(102, 101, "helper.exe"),
        proc(200, 4, "WINWORD.EXE", "PC\\st", "C:\\Office\\WINWORD.EXE"),
        proc(201, 4, "chrome.exe", "PC\\st", "C:\\Program Files\\Google\\chrome.exe"),
        proc(202, 201, "chrome.exe", "PC\\st", "C:\\Program Files\\Google\\chrome.exe"),
        proc(203, 202, "crashpad.exe", "PC\\st"),
        proc(204, 4, "chrome.exe", "PC\\st"),  // a worker, not a child of 201
        proc(205, 4, "chrome.exe", "PC\\other"),
        proc(206, 4, "game.exe", "PC\\st", "D:\\Games\\x\\game.exe"),
        proc(207, 4, "explorer.exe"),
        proc(208, 4, "svchost.exe"),
        proc(209, 4, "mystery.exe", ""),  // its user cannot be read
        proc(210, 4, "Norudesk.exe"),     // another copy of the agent's image
        proc(211, 4, "StartMenuExperienceHost.exe"),
        proc(212, 4, "shellexperiencehost2.exe"),
        proc(213, 4, "console.exe", "PC\\st", "C:\\tools\\console.exe"),
    });
}

rs::AgentIdentity agent() {
    return {100, "norudesk.exe", "PC\\st"};
}

TEST(AppFilterSkip, EveryRuleInItsOrder) {
    const auto t = table();
    struct Case {
        uint32_t pid;
        bool skip;
    };
    const Case cases[] = {
        {100, true},   // the agent
        {50, true},    // its parent
        {4, true},     // protected, and its ancestor
        {101, true},   // its child
        {102, true},   // its grandchild
        {200, false},  // a program of the student
        {205, true},   // another user
        {209, true},   // no readable user
        {210, true},   // the agent's image name
        {207, true},   // protected name
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.skip, rs::app_filter_skip(*t.find(c.pid), agent(), t)) << c.pid;

    // Descendants and ancestors count within 8 steps only.
    std::vector<pf::ProcessInfo> chain = {proc(1000, 0, "agent.exe")};
    for (uint32_t i = 1; i <= 10; ++i) chain.push_back(proc(1000 + i, 1000 + i - 1, "x.exe"));
    const rs::ProcessSnapshot deep(chain);
    const rs::AgentIdentity a{1000, "agent.exe", "PC\\st"};
    EXPECT_TRUE(rs::app_filter_skip(*deep.find(1008), a, deep));
    EXPECT_FALSE(rs::app_filter_skip(*deep.find(1009), a, deep));
    const rs::AgentIdentity low{1010, "agent.exe", "PC\\st"};
    EXPECT_TRUE(rs::app_filter_skip(*deep.find(1002), low, deep));
    EXPECT_FALSE(rs::app_filter_skip(*deep.find(1001), low, deep));
    // An agent whose user is unknown spares no user.
    const rs::AgentIdentity nouser{100, "norudesk.exe", ""};
    EXPECT_FALSE(rs::app_filter_skip(*t.find(205), nouser, t));
}

TEST(AppFilterWildcard, ShellPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.exe", "game.exe", true},
        {"d:/games/*", "d:\\games\\x\\game.exe", true},  // "*" crosses separators
        {"d:/games/*", "d:\\other\\game.exe", false},
        {"g?me.exe", "game.exe", true},
        {"g?me.exe", "gme.exe", false},
        {"[gh]ame.exe", "hame.exe", true},
        {"[!gh]ame.exe", "game.exe", false},
        {"[a-c]at", "bat", true},
        {"[a-c]at", "rat", false},
        {"[]]x", "]x", true},
        {"[ab", "[ab", true},  // no closing bracket: plain text
        {"a\\b", "a/b", false},
        {"**a*", "xxa", true},
        {"", "", true},
        {"*", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, rs::wildcard_match(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
}

TEST(AppFilterList, ExePathAndTitle) {
    const auto game = proc(1, 0, "Game.exe", "u", "D:\\Games\\X\\Game.exe");
    const auto nopath = proc(2, 0, "game.exe", "u", "");
    struct Case {
        pf::ProcessInfo p;
        std::vector<std::string> list;
        const char* match;
        const char* mode;
        const char* title;
        bool in;
    };
    const Case cases[] = {
        {game, {"game.exe"}, "exe", "block", "", true},
        {game, {"games"}, "exe", "block", "", false},
        {game, {"game.exe"}, "path", "block", "", true},             // file name
        {game, {"x\\game.exe"}, "path", "block", "", true},          // path tail
        {game, {"d:/games/x/game.exe"}, "path", "block", "", true},  // "/" matches "\\"
        {game, {"x/game.exe"}, "path", "block", "", false},  // the tail test reads "/" as it is
        {game, {"d:/games/*"}, "path", "block", "", true},   // folder with a star
        {game, {"*.e"}, "path", "block", "", false},         // fewer than 4: ignored
        {game, {"ame.exe"}, "path", "block", "", false},     // no separator before it
        {nopath, {"game.exe"}, "path", "block", "", false},  // no path: never in it
        {game, {"youtube"}, "title", "block", "youtube - chrome", true},
        {game, {"youtube"}, "title", "block", "notes", false},
        {game, {"youtube"}, "title", "block", "", false},  // no window: never ended
        {game, {"youtube"}, "title", "allow", "", true},   // ... in either mode
        {game, {"youtube"}, "other", "allow", "youtube", true},
        {game, {"youtube"}, "other", "block", "youtube", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.in, rs::in_app_list(c.p, c.list, c.match, c.mode, c.title))
            << c.match << " " << c.mode << " " << (c.list.empty() ? "" : c.list[0]);
}

TEST(AppFilterGroup, DescendantsAndSameImageSpareWhatTheSkipTestSpares) {
    const auto t = table();
    EXPECT_EQ((std::vector<uint32_t>{201, 202, 203, 204}),
              rs::app_filter_group(*t.find(201), agent(), t));
    EXPECT_TRUE(rs::app_filter_group(*t.find(101), agent(), t).empty());
}

TEST(AppFilterGroup, ProcessesBelowASparedOneAreReached) {
    // game.exe -> cmd.exe (protected) -> helper.exe: the helper ends with the game.
    const rs::ProcessSnapshot t({
        proc(4, 0, "wininit.exe", "SYSTEM"),
        proc(100, 4, "Norudesk.exe"),
        proc(300, 4, "game.exe"),
        proc(301, 300, "cmd.exe"),
        proc(302, 301, "helper.exe"),
        proc(303, 302, "conhost.exe"),
        proc(304, 303, "worker.exe"),
        proc(305, 300, "other-user.exe", "PC\admin"),
        proc(306, 305, "child-of-other.exe"),
    });
    EXPECT_EQ((std::vector<uint32_t>{300, 302, 306, 304}),
              rs::app_filter_group(*t.find(300), agent(), t));
    // A parent chain that loops (a reused id) ends.
    const rs::ProcessSnapshot loop({proc(400, 401, "a.exe"), proc(401, 400, "b.exe")});
    EXPECT_EQ((std::vector<uint32_t>{400, 401}),
              rs::app_filter_group(*loop.find(400), agent(), loop));
}

TEST(AppFilterList, ImageNamesAndPathEntriesBeyondAscii) {
    const auto viet = proc(1, 0, "TIẾNG VIỆT.EXE", "u", "C:\\Apps\\TIẾNG VIỆT.EXE");
    const auto short_name = proc(2, 0, "ễ.e", "u", "C:\\Apps\\ễ.e");
    const auto four = proc(3, 0, "ễ.ex", "u", "C:\\Apps\\Ễ.EX");
    struct Case {
        pf::ProcessInfo p;
        const char* entry;
        const char* match;
        bool in;
    };
    const Case cases[] = {
        {viet, "TIẾNG VIỆT.EXE", "exe", true},
        {viet, "tiếng việt.exe", "exe", true},
        {viet, "c:/apps/tiếng việt.exe", "path", true},
        {short_name, "ễ.e", "path", false},  // three characters (five bytes): ignored
        {four, "ễ.ex", "path", true},        // four characters: used
    };
    for (const auto& c : cases) {
        const auto list = rs::normalised_list(nlohmann::json::array({c.entry}));
        EXPECT_EQ(c.in, rs::in_app_list(c.p, list, c.match, "block", "")) << c.entry;
    }
    // The whole pass: every copy of the image, whatever its case, ends.
    const rs::ProcessSnapshot t({proc(100, 0, "Norudesk.exe"), proc(500, 0, "TIẾNG VIỆT.EXE"),
                                 proc(501, 0, "tiếng việt.exe")});
    rs::AppFilterConfig block;
    block.mode = "block";
    block.blacklist = rs::normalised_list(nlohmann::json::array({"Tiếng Việt.exe"}));
    EXPECT_EQ((std::vector<uint32_t>{500, 501}), rs::app_filter_plan(block, t, {}, agent()));
}

TEST(AppFilterPlan, AllowAndBlock) {
    const auto t = table();
    rs::AppFilterConfig allow;
    allow.mode = "allow";
    allow.whitelist = {"winword.exe", "explorer.exe", "norudesk.exe"};
    // Everything of the student's but the word processor; never the protected or the shell's
    // experience hosts; the other user's chrome stays.
    EXPECT_EQ((std::vector<uint32_t>{201, 202, 203, 204, 206, 212, 213}),
              rs::app_filter_plan(allow, t, {}, agent()));

    rs::AppFilterConfig block;
    block.mode = "block";
    block.match = "exe";
    block.blacklist = rs::normalised_list(nlohmann::json::array({" Chrome.EXE ", "", 7}));
    EXPECT_EQ((std::vector<std::string>{"chrome.exe", "7"}), block.blacklist);
    EXPECT_EQ((std::vector<uint32_t>{201, 202, 203, 204}),
              rs::app_filter_plan(block, t, {}, agent()));

    rs::AppFilterConfig title;
    title.mode = "block";
    title.match = "title";
    title.blacklist = {"youtube"};
    EXPECT_EQ(
        (std::vector<uint32_t>{206}),
        rs::app_filter_plan(title, t, {{206, "youtube — game"}, {200, "report.docx"}}, agent()));
    title.mode = "allow";
    title.whitelist = {"report"};
    // Window-less processes are spared; the titled one off the list ends.
    EXPECT_EQ(
        (std::vector<uint32_t>{206}),
        rs::app_filter_plan(title, t, {{206, "youtube — game"}, {200, "report.docx"}}, agent()));

    rs::AppFilterConfig odd;
    odd.mode = "strict";
    odd.blacklist = {"chrome.exe"};
    EXPECT_TRUE(rs::app_filter_plan(odd, t, {}, agent()).empty());
}

TEST(AppFilterConfig, PayloadDefaultsAndNormalisation) {
    auto c = rs::app_filter_config(nlohmann::json::parse(
        R"({"mode":"BLOCK","match":null,"blacklist":[" Game.EXE ", "", true],"whitelist":null})"));
    EXPECT_EQ("block", c.mode);
    EXPECT_EQ("exe", c.match);
    EXPECT_EQ((std::vector<std::string>{"game.exe", "true"}), c.blacklist);
    EXPECT_TRUE(c.whitelist.empty());
    c = rs::app_filter_config(nlohmann::json());
    EXPECT_EQ("off", c.mode);
    EXPECT_EQ("exe", c.match);
    EXPECT_THROW(rs::app_filter_config(nlohmann::json::parse(R"({"mode":3})")), std::exception);
    // Entries beyond ASCII are lowered too.
    EXPECT_EQ(std::vector<std::string>{"bài thi"},
              rs::normalised_list(nlohmann::json::array({"BÀI THI"})));
}

std::string row_output(const std::string& cmd) {
    static noru::AgentContext agent;
    for (const auto& def : rs::commands()) {
        if (def.id != "appfilter_apply") continue;
        testing::internal::CaptureStdout();
        def.handle(cmd, def.parse(cmd), noru::CommandContext{nullptr, agent});
        return testing::internal::GetCapturedStdout();
    }
    return {};
}

TEST(AppFilterWatchdog, StartsLogsAndStopsAtOnceWhereItFiltersNothing) {
    EXPECT_EQ(
        "🛡️ AppFilter: START mode=block match=path\n🔒 AppFilter: BLOCK path ['d:/games/*', "
        "7]\n",
        row_output(
            R"(__appfilter_apply__|{"mode":"Block","match":"PATH","blacklist":["d:/games/*",7]})"));
    EXPECT_TRUE(rs::app_filter_running());
    EXPECT_EQ("path", rs::app_filter_get_cfg().match);
    EXPECT_EQ((std::vector<std::string>{"d:/games/*", "7"}), rs::app_filter_get_cfg().blacklist);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("🔓 AppFilter: OFF\n", row_output(R"(__appfilter_apply__|{"mode":"off"})"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(rs::app_filter_running());
    EXPECT_EQ("🛡️ AppFilter: START mode=strict match=title\n🔒 AppFilter: BLOCK title []\n",
              row_output(R"(__appfilter_apply__|{"mode":"strict","match":"title"})"));
    rs::app_filter_stop();
    rs::app_filter_stop();  // safe when nothing runs
    EXPECT_FALSE(rs::app_filter_running());
    testing::internal::CaptureStdout();
    rs::app_filter_start(rs::AppFilterConfig{});
    EXPECT_EQ("🛡️ AppFilter: OFF (no watchdog).\n", testing::internal::GetCapturedStdout());
}

}  // namespace
