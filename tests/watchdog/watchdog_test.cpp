// The watchdog: its pure pieces, and the real Norustart run in a folder of its own with a
// stand-in agent.
#include "watchdog.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/session.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
namespace wd = noru::watchdog;
namespace pf = noru::platform;
using noru::test::TempDir;
using noru::test::wait_until;
using namespace std::chrono_literals;

namespace {

const std::string kExe = pf::is_windows ? ".exe" : "";

std::string join(std::initializer_list<std::string> parts) {
    fs::path p;
    for (const auto& s : parts) p /= fs::u8path(s);
    return p.u8string();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// A path that no one can create: its parent is a regular file.
std::string uncreatable(const TempDir& t, const std::string& name) {
    const std::string file = t.file(name + ".file");
    noru::test::write_file(file, "x");
    return join({file, "below"});
}

// Sets environment variables for the life of the object; the old values (or their absence)
// come back when it ends.
class EnvOverride {
  public:
    explicit EnvOverride(const std::vector<std::pair<std::string, std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            saved_.emplace_back(name, pf::env_get(name));
            pf::env_set(name, value);
        }
    }
    ~EnvOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                pf::env_set(it->first, *it->second);
            else
                pf::env_unset(it->first);
        }
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- pure pieces ------------------------------------------------------------------------

TEST(WatchdogLogFolder, CandidatesFollowAdminAndEnvironment) {
    std::map<std::string, std::string> env = {
        {"PROGRAMDATA", join({"pd"})}, {"LOCALAPPDATA", join({"la"})}, {"APPDATA", join({"ad"})}};
    wd::LogFolderEnv e;
    e.env = [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    e.home = join({"home"});
    e.temp = join({"tmp"});
    auto logs = [](const std::string& base) { return join({base, "NORU", "logs"}); };

    e.admin = true;
    EXPECT_EQ(wd::log_folder_candidates(e),
              (std::vector<std::string>{logs("pd"), logs("la"), logs("ad"), logs("tmp")}));
    e.admin = false;
    EXPECT_EQ(wd::log_folder_candidates(e),
              (std::vector<std::string>{logs("la"), logs("ad"), logs("tmp")}));

    // Unset or empty variables fall back to the system's own places under the home folder.
    env = {{"LOCALAPPDATA", ""}};
    e.admin = true;
    auto c = wd::log_folder_candidates(e);
    ASSERT_EQ(c.size(), 4u);
    if (pf::is_windows) {
        EXPECT_EQ(c[0], logs("C:\\ProgramData"));
        EXPECT_EQ(c[1], logs(join({"home", "AppData", "Local"})));
        EXPECT_EQ(c[2], logs(join({"home", "AppData", "Roaming"})));
    } else {
        EXPECT_EQ(c[0], logs("/var/log"));
        EXPECT_EQ(c[1], logs(join({"home", ".local", "state"})));
        EXPECT_EQ(c[2], logs(join({"home", ".local", "share"})));
    }
    EXPECT_EQ(c[3], logs("tmp"));
    // Without a temporary folder of our own there is no temporary candidate.
    e.temp.clear();
    e.admin = false;
    env = {{"LOCALAPPDATA", join({"la"})}, {"APPDATA", join({"ad"})}};
    EXPECT_EQ(wd::log_folder_candidates(e), (std::vector<std::string>{logs("la"), logs("ad")}));
}

TEST(WatchdogLogFolder, FirstWritableCandidateWins) {
    TempDir t;
    const std::string bad1 = uncreatable(t, "a"), bad2 = uncreatable(t, "b");
    const std::string good1 = t.file("good1"), good2 = t.file("good2");
    struct Case {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{good1, good2}, good1},
        {{bad1, good2}, good2},
        {{bad1, bad2, good1}, good1},
        {{bad1, bad2}, bad2},  // none passes: the last one anyway
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wd::choose_log_folder(c.candidates), c.expected);
        // The write test leaves nothing behind.
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::u8path(join({c.expected, ".__writetest"})), ec));
    }
    EXPECT_TRUE(fs::is_directory(fs::u8path(good2)));
}

TEST(WatchdogLog, LinesCarryLocalTimeStamp) {
    const std::string line = wd::format_log_line("hello ✓");
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] hello ✓\n)")))
        << line;
}

TEST(WatchdogLog, FallsBackToTempFolderWhenItsFolderIsGone) {
    TempDir t;
    const std::string tmp = t.file("tmp");
    pf::make_dirs(tmp);
    wd::WatchdogLog log(uncreatable(t, "logs"), 7, tmp);
    log.write("into the temp folder");
    const std::string text = noru::test::read_file(join({tmp, "NORU", "logs", "watchdog_S7.log"}));
    EXPECT_NE(text.find("] into the temp folder\n"), std::string::npos) << text;
    // No temporary folder of our own: standard error, nothing under any temporary folder.
    wd::WatchdogLog none(uncreatable(t, "logs2"), 8, "");
    none.write("to standard error");
    EXPECT_FALSE(fs::exists(fs::u8path(join({pf::temp_dir(), "NORU", "logs", "watchdog_S8.log"}))));
}

// A log at its limit moves to ".1" (replacing the one before) and goes on fresh: an agent that
// exits at once, restarted and logged twice a second, never fills the disk.
TEST(WatchdogLog, RollsOverAtItsLimitKeepingOnePrevious) {
    TempDir t;
    const std::string dir = t.file("logs");
    pf::make_dirs(dir);
    const std::string path = join({dir, "watchdog_S5.log"}), prev = path + ".1";
    noru::test::write_file(prev, "the oldest log\n");
    const uint64_t limit = 300;
    wd::WatchdogLog log(dir, 5, "", limit);
    for (int i = 0; i < 40; ++i) log.write("Client exited with code " + std::to_string(i));
    EXPECT_LE(fs::file_size(fs::u8path(path)), limit);
    EXPECT_LE(fs::file_size(fs::u8path(prev)), limit);
    EXPECT_EQ(noru::test::read_file(prev).find("the oldest log"), std::string::npos);
    const auto lines = lines_of(noru::test::read_file(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("] Client exited with code 39"), std::string::npos);
    // Whole lines in both, the newest of the previous one just before the current's first.
    const auto before = lines_of(noru::test::read_file(prev));
    ASSERT_FALSE(before.empty());
    const auto n = [](const std::string& l) { return std::stoi(l.substr(l.rfind(' ') + 1)); };
    EXPECT_EQ(n(before.back()) + 1, n(lines.front()));
}

#ifndef _WIN32
// Links standing under the names of the watchdog's files (its log, the agent's log, the
// folder test's file) are removed, never written through: what they point at stays as it was.
// (Symbolic links as another user would plant them are a Linux matter; the Windows temporary
// folder is the user's own.)
TEST(WatchdogLog, LinksUnderItsFileNamesAreNotFollowed) {
    TempDir t;
    const std::string dir = t.file("logs"), victim = t.file("victim.txt");
    pf::make_dirs(dir);
    noru::test::write_file(victim, "keep me");
    const std::string log_path = join({dir, "watchdog_S9.log"});
    const std::string agent_log = join({dir, "client_last_S9.log"});
    const std::string probe = join({dir, ".__writetest"});
    for (const auto& p : {log_path, agent_log, probe}) fs::create_symlink(victim, p);

    EXPECT_TRUE(wd::log_folder_usable(dir));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::u8path(probe))));
    wd::WatchdogLog log(dir, 9, "");
    log.write("our own line");
    std::string err;
    EXPECT_TRUE(wd::create_fresh_file(agent_log, &err)) << err;
    for (const auto& p : {log_path, agent_log})
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::u8path(p)))) << p;
    EXPECT_NE(noru::test::read_file(log_path).find("] our own line\n"), std::string::npos);
    EXPECT_EQ(noru::test::read_file(agent_log), "");
    EXPECT_EQ(noru::test::read_file(victim), "keep me");
}
#endif

TEST(WatchdogLog, PreviousAgentLogIsKeptUnlessTheLastRunWroteNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> log, prev;  // before; nullopt: no such file
        bool moved;
        std::optional<std::string> prev_after;
    } cases[] = {
        {"first start", std::nullopt, std::nullopt, false, std::nullopt},
        {"a run's output", "run 1\n", std::nullopt, true, "run 1\n"},
        {"replaces the older one", "run 2\n", "run 1\n", true, "run 2\n"},
        // An agent that ended at once without a word keeps the crash before it visible.
        {"an empty run", "", "crash\n", false, "crash\n"},
    };
    for (const auto& c : cases) {
        TempDir t;
        const std::string log = t.file("client_last_S0.log");
        const std::string prev = wd::previous_log_path(log);
        EXPECT_EQ(prev, log + ".prev");
        if (c.log) noru::test::write_file(log, *c.log);
        if (c.prev) noru::test::write_file(prev, *c.prev);
        EXPECT_EQ(wd::keep_previous_log(log), c.moved) << c.name;
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::u8path(prev), ec), c.prev_after.has_value()) << c.name;
        if (c.prev_after) {
            EXPECT_EQ(noru::test::read_file(prev), *c.prev_after) << c.name;
        }
        if (c.moved) {
            EXPECT_FALSE(fs::exists(fs::u8path(log), ec)) << c.name;
        }
    }
}

TEST(WatchdogAgentCommand, ExecutableThenDevelopmentFallback) {
    TempDir t;
    const std::string app = t.path();
    const std::string target = t.file("build_agent" + kExe);
    noru::test::write_file(target, "x");

    auto c = wd::find_agent_command(app);
    EXPECT_TRUE(c.args.empty());
    EXPECT_FALSE(c.exe_exists);
    EXPECT_FALSE(c.dev_exists);

    struct Case {
        std::string dev_text;
        bool found;
    } cases[] = {
        {"build_agent" + kExe + "\n", true},  // relative to APPDIR
        {"\n  " + target + "  \r\n", true},   // absolute, blank lines skipped
        {"\xEF\xBB\xBF"
         "build_agent" +
             kExe + "\r\n",
         true},  // with a BOM
        {"missing_agent" + kExe + "\n", false},
        {"\n\n", false},
    };
    for (const auto& cs : cases) {
        noru::test::write_file(t.file(wd::DEV_FALLBACK_FILE), cs.dev_text);
        c = wd::find_agent_command(app);
        EXPECT_TRUE(c.dev_exists);
        if (cs.found) {
            ASSERT_EQ(c.args.size(), 1u) << cs.dev_text;
            EXPECT_TRUE(fs::equivalent(fs::u8path(c.args[0]), fs::u8path(target)));
        } else {
            EXPECT_TRUE(c.args.empty()) << cs.dev_text;
        }
    }
    // The installed executable comes first, alone and without arguments.
    noru::test::write_file(t.file(wd::agent_exe_name()), "x");
    c = wd::find_agent_command(app);
    EXPECT_TRUE(c.exe_exists);
    EXPECT_EQ(c.args, std::vector<std::string>{t.file(wd::agent_exe_name())});
}

// ---- the real program -------------------------------------------------------------------

// An install folder with Norustart and, when asked, the stand-in as the agent; the log
// candidates and the temporary folder point into the test's own folder.
class WatchdogRoom {
  public:
    explicit WatchdogRoom(bool with_agent = true) {
        app = t.file("app");
        pd = t.file("programdata");
        la = t.file("localappdata");
        ad = t.file("appdata");
        tmp = t.file("tmp");
        for (const auto& d : {app, tmp}) pf::make_dirs(d);
        fs::copy_file(fs::u8path(join({noru::test::bin_dir(), "Norustart" + kExe})),
                      fs::u8path(join({app, "Norustart" + kExe})));
        if (with_agent) install_agent(join({app, wd::agent_exe_name()}));
    }
    ~WatchdogRoom() {
        for (auto& w : watchdogs)
            if (w) w->terminate_then_kill(0);
        for (uint32_t pid : agent_pids()) {
            // Only our own stand-ins: a recorded id may have been reused since.
            auto info = pf::process_info(pid, pf::pf_basic | pf::pf_path);
            if (info &&
                info->path.find(fs::u8path(t.path()).filename().u8string()) != std::string::npos) {
                pf::kill_process(pid);
                pf::wait_process_gone(pid, 5000);
            }
        }
    }

    void install_agent(const std::string& path) {
        fs::copy_file(fs::u8path(join({noru::test::bin_dir(), "noru_standin_agent" + kExe})),
                      fs::u8path(path), fs::copy_options::overwrite_existing);
        agent_path = path;
    }

    pf::Process& start(std::vector<std::pair<std::string, std::string>> env = {}) {
        pf::ProcessOptions o;
        o.args = {join({app, "Norustart" + kExe})};
        o.extra_env = {{"PROGRAMDATA", pd}, {"LOCALAPPDATA", la}, {"APPDATA", ad},
                       {"TMPDIR", tmp},     {"TMP", tmp},         {"TEMP", tmp}};
        for (auto& kv : env) o.extra_env.push_back(kv);
        // A live stream on standard input: the agent must get the null device instead.
        o.in = pf::Stdio::pipe();
        std::string err;
        auto p = pf::Process::start(o, &err);
        if (!p) throw std::runtime_error("cannot start Norustart: " + err);
        watchdogs.push_back(std::move(p));
        return *watchdogs.back();
    }

    // Where the logs go for a user like the test's own.
    std::string log_dir() const { return join({pf::is_admin() ? pd : la, "NORU", "logs"}); }
    std::string sid() const { return std::to_string(pf::session_id()); }
    std::string watchdog_log() const {
        return noru::test::read_file(join({log_dir(), "watchdog_S" + sid() + ".log"}));
    }
    std::string client_log() const {
        return noru::test::read_file(join({log_dir(), "client_last_S" + sid() + ".log"}));
    }
    std::string previous_client_log() const {
        return noru::test::read_file(
            wd::previous_log_path(join({log_dir(), "client_last_S" + sid() + ".log"})));
    }
    std::vector<std::string> starts() const {
        return lines_of(noru::test::read_file(agent_path + ".starts"));
    }
    std::vector<uint32_t> agent_pids() const {
        std::vector<uint32_t> out;
        for (const auto& l : starts())
            out.push_back(static_cast<uint32_t>(std::stoul(l.substr(4))));
        return out;
    }
    bool wait_starts(size_t n, std::chrono::milliseconds timeout = 20s) const {
        return wait_until([&] { return starts().size() >= n; }, timeout);
    }

    TempDir t;
    std::string app, pd, la, ad, tmp, agent_path;
    std::vector<std::unique_ptr<pf::Process>> watchdogs;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(WatchdogProgram, StartsAgentInAppdirAndCapturesItsOutput) {
    WatchdogRoom room;
    room.start();
    ASSERT_TRUE(room.wait_starts(1)) << room.watchdog_log();
    const uint32_t pid = room.agent_pids().at(0);
    const std::string p = std::to_string(pid);
    // Working folder APPDIR (the record also proves standard input reached its end).
    const std::string rec = room.starts().at(0);
    const std::string cwd = rec.substr(rec.find(" cwd=") + 5);
    EXPECT_TRUE(fs::equivalent(fs::u8path(cwd), fs::u8path(room.app))) << rec;
    // Both output streams land in the agent log.
    EXPECT_TRUE(wait_until(
        [&] {
            auto c = room.client_log();
            return c.find("standin stdout pid=" + p) != std::string::npos &&
                   c.find("standin stderr pid=" + p) != std::string::npos;
        },
        10s))
        << room.client_log();
    ASSERT_TRUE(wait_until(
        [&] { return room.watchdog_log().find("Started client PID=") != std::string::npos; }, 10s));

    auto log = lines_of(room.watchdog_log());
    ASSERT_GE(log.size(), 6u);
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] .*)");
    for (const auto& l : log) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
    auto msg = [&](size_t i) { return log[i].substr(22); };
    EXPECT_EQ(msg(0), "=== Watchdog start ===");
    EXPECT_EQ(msg(1), "APPDIR=" + room.app);
    EXPECT_NE(msg(2).find("Norustart" + kExe), std::string::npos);
    EXPECT_EQ(msg(3).rfind("Check files: ", 0), 0u);
    EXPECT_NE(msg(3).find(wd::agent_exe_name() + "=yes"), std::string::npos) << msg(3);
    EXPECT_EQ(msg(4), "Launch command: ['" + join({room.app, wd::agent_exe_name()}) + "']");
    EXPECT_EQ(msg(5), "Started client PID=" + p);
}

TEST(WatchdogProgram, SecondCopyExitsZeroAndFirstKeepsTheOnlyAgent) {
    WatchdogRoom room;
    room.start();
    ASSERT_TRUE(room.wait_starts(1));
    auto& second = room.start();
    int code = -1;
    ASSERT_TRUE(second.wait_for(20000, &code));
    EXPECT_EQ(code, 0);
    // Give a wrongly started second agent the time to show up.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(room.starts().size(), 1u);
    EXPECT_TRUE(pf::process_alive(room.agent_pids().at(0)));
    EXPECT_EQ(count(room.watchdog_log(), "=== Watchdog start ==="), 1u) << room.watchdog_log();
}

TEST(WatchdogProgram, KilledAgentIsRestartedAndItsLogHoldsOnlyTheNewRun) {
    WatchdogRoom room;
    room.start();
    ASSERT_TRUE(room.wait_starts(1));
    const uint32_t first = room.agent_pids().at(0);
    ASSERT_TRUE(wait_until(
        [&] { return room.client_log().find(std::to_string(first)) != std::string::npos; }, 10s));

    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(pf::kill_process(first));
    ASSERT_TRUE(room.wait_starts(2)) << room.watchdog_log();
    const auto gap = std::chrono::steady_clock::now() - killed_at;
    // The restart delay is kept: no new agent before half a second.
    EXPECT_GE(gap, 450ms);
    const uint32_t second = room.agent_pids().at(1);
    EXPECT_NE(second, first);
    ASSERT_TRUE(wait_until(
        [&] { return room.client_log().find(std::to_string(second)) != std::string::npos; }, 10s));
    EXPECT_EQ(room.client_log().find("pid=" + std::to_string(first) + "\n"), std::string::npos)
        << room.client_log();
    // The killed run's output is kept beside it, and only that run's.
    std::vector<std::string> prev = lines_of(room.previous_client_log());
    for (auto& l : prev)
        if (!l.empty() && l.back() == '\r') l.pop_back();  // text mode on Windows
    auto has = [&](const std::string& line) {
        return std::find(prev.begin(), prev.end(), line) != prev.end();
    };
    EXPECT_TRUE(has("standin stdout pid=" + std::to_string(first))) << room.previous_client_log();
    EXPECT_FALSE(has("standin stdout pid=" + std::to_string(second))) << room.previous_client_log();
    EXPECT_NE(room.watchdog_log().find("Client exited with code "), std::string::npos);
    EXPECT_NE(room.watchdog_log().find("Started client PID=" + std::to_string(second)),
              std::string::npos);
}

TEST(WatchdogProgram, AgentThatExitsAtOnceIsRestartedEveryTime) {
    WatchdogRoom room;
    room.start({{"NORU_STANDIN_EXIT", "3"}});
    ASSERT_TRUE(room.wait_starts(3)) << room.watchdog_log();
    ASSERT_TRUE(wait_until(
        [&] { return count(room.watchdog_log(), "Client exited with code 3") >= 2; }, 10s))
        << room.watchdog_log();
}

TEST(WatchdogProgram, FailedStartIsLoggedAndTheLoopResumes) {
    WatchdogRoom room;
    room.start({{"NORU_STANDIN_EXIT", "0"}});
    ASSERT_TRUE(room.wait_starts(1)) << room.watchdog_log();
    // The agent vanishes between two runs (an update half done): each start now fails.
    const std::string away = room.agent_path + ".away";
    fs::rename(fs::u8path(room.agent_path), fs::u8path(away));
    const std::string failure = "] Watchdog exception: could not start " + room.agent_path;
    ASSERT_TRUE(wait_until([&] { return count(room.watchdog_log(), failure) >= 2; }, 20s))
        << room.watchdog_log();
    // The error's line is followed by where it arose, on a line of its own.
    const std::string log = room.watchdog_log();
    const size_t at = log.find(failure);
    const size_t eol = log.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(log.compare(eol + 1, 26, "  while starting the agent"), 0) << log.substr(at);

    // Back in place, the next try starts it again.
    const size_t before = room.starts().size();
    fs::rename(fs::u8path(away), fs::u8path(room.agent_path));
    EXPECT_TRUE(room.wait_starts(before + 1)) << room.watchdog_log();
}

TEST(WatchdogProgram, NoAgentEndsWithNotFoundLineAndCodeOne) {
    WatchdogRoom room(false);
    // A fallback file that names nothing usable counts as no fallback.
    noru::test::write_file(join({room.app, wd::DEV_FALLBACK_FILE}), "no_such_agent" + kExe + "\n");
    auto& w = room.start();
    int code = -1;
    ASSERT_TRUE(w.wait_for(20000, &code));
    EXPECT_EQ(code, 1);
    auto log = lines_of(room.watchdog_log());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("Agent not found in APPDIR: " + room.app), std::string::npos)
        << log.back();
    EXPECT_EQ(room.watchdog_log().find("Launch command"), std::string::npos);
}

TEST(WatchdogProgram, DevelopmentFallbackIsStartedLikeTheAgent) {
    WatchdogRoom room(false);
    const std::string dev_agent = room.t.file("devbuild_Norudesk" + kExe);
    room.install_agent(dev_agent);
    noru::test::write_file(join({room.app, wd::DEV_FALLBACK_FILE}), dev_agent + "\n");
    room.start();
    ASSERT_TRUE(room.wait_starts(1)) << room.watchdog_log();
    ASSERT_TRUE(wait_until(
        [&] { return room.watchdog_log().find("Launch command: ") != std::string::npos; }, 10s));
    EXPECT_NE(
        room.watchdog_log().find(wd::agent_exe_name() + "=no, " + wd::DEV_FALLBACK_FILE + "=yes"),
        std::string::npos)
        << room.watchdog_log();
    ASSERT_TRUE(pf::kill_process(room.agent_pids().at(0)));
    EXPECT_TRUE(room.wait_starts(2));
}

TEST(WatchdogProgram, LogFolderFallsBackPastUnwritableCandidates) {
    WatchdogRoom room;
    // Both candidates that a user like this one would try first are uncreatable.
    room.pd = uncreatable(room.t, "pd");
    room.la = uncreatable(room.t, "la");
    room.start();
    ASSERT_TRUE(room.wait_starts(1));
    const std::string expected = join({room.ad, "NORU", "logs"});
    EXPECT_TRUE(wait_until(
        [&] {
            return noru::test::read_file(join({expected, "watchdog_S" + room.sid() + ".log"}))
                       .find("Started client PID=") != std::string::npos;
        },
        10s));
    EXPECT_NE(noru::test::read_file(join({expected, "client_last_S" + room.sid() + ".log"}))
                  .find("standin stdout"),
              std::string::npos);
}

TEST(WatchdogProgram, UnopenableAgentLogFallsBackToTempFile) {
    WatchdogRoom room;
    // A folder where the agent log should be: opening it as a file fails.
    pf::make_dirs(join({room.log_dir(), "client_last_S" + room.sid() + ".log"}));
    room.start();
    ASSERT_TRUE(room.wait_starts(1)) << room.watchdog_log();
    const std::string tmp_log = join({room.tmp, "NORU_client_last.log"});
    EXPECT_TRUE(wait_until(
        [&] { return noru::test::read_file(tmp_log).find("standin stdout") != std::string::npos; },
        10s));
    const std::string log = room.watchdog_log();
    EXPECT_NE(log.find("⚠️ Could not open CL_LOG at " +
                       join({room.log_dir(), "client_last_S" + room.sid() + ".log"}) +
                       ". Using temp: " + tmp_log + ". Err="),
              std::string::npos)
        << log;
}

#ifndef _WIN32
// Norustart started by hand, without TMPDIR, in a mount namespace of the test's own whose /tmp
// is a folder of the test's: there another user has planted links under every name the
// watchdog could take in the shared /tmp. The watchdog must use a folder of its own and touch
// nothing outside it. (The Windows temporary folder is the user's own: nothing to plant.)
struct HandStartCase {
    const char* name;
    // What stands in the user's usual private folder, /tmp/norudesk-<uid>, before the start.
    enum { absent, own_with_links, own_with_blocked_log, taken_by_link } own;
};

class WatchdogHandStart : public ::testing::TestWithParam<HandStartCase> {};

// The names of everything under `dir` (links not followed) with the contents of the files.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(dir), ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const auto st = it->symlink_status();
        std::string what = fs::is_symlink(st)     ? "-> " + fs::read_symlink(it->path()).u8string()
                           : fs::is_directory(st) ? std::string("dir")
                                                  : noru::test::read_file(it->path().u8string());
        out[it->path().lexically_relative(fs::u8path(dir)).u8string()] = what;
    }
    return out;
}

TEST_P(WatchdogHandStart, NothingOutsideTheUsersOwnFolderIsTouched) {
    const HandStartCase c = GetParam();
    // The namespace: root, or a user namespace in which this user is root.
    std::vector<std::string> unshare = {"unshare", "-m"};
    if (::geteuid() != 0) unshare = {"unshare", "-U", "-r", "-m"};
    {
        pf::ProcessOptions o;
        o.args = unshare;
        o.args.insert(o.args.end(), {"sh", "-c", "mount -t tmpfs none /mnt"});
        o.out = o.err = pf::Stdio::null();
        auto p = pf::Process::start(o);
        int code = -1;
        if (!p || !p->wait_for(30000, &code) || code != 0)
            GTEST_SKIP() << "no mount namespace here (unshare -m): the shared /tmp cannot be "
                            "stood in for";
    }
    // The room lives outside /tmp (in the build tree), which the namespace hides.
    std::optional<TempDir> room_holder;
    {
        EnvOverride env({{"TMPDIR", noru::test::bin_dir()}});
        room_holder.emplace();
    }
    const TempDir& room = *room_holder;
    TempDir shared;  // the namespace's /tmp
    fs::permissions(fs::u8path(shared.path()), fs::perms::all | fs::perms::sticky_bit);
    const std::string app = room.file("app"), outside = room.file("outside");
    const std::string runtime = room.file("runtime");
    for (const auto& d : {app, outside + "/dir", runtime}) pf::make_dirs(d);
    fs::permissions(fs::u8path(runtime), fs::perms::owner_all);
    fs::copy_file(fs::u8path(join({noru::test::bin_dir(), "Norustart"})),
                  fs::u8path(join({app, "Norustart"})));
    fs::copy_file(fs::u8path(join({noru::test::bin_dir(), "noru_standin_agent"})),
                  fs::u8path(join({app, wd::agent_exe_name()})));
    noru::test::write_file(outside + "/victim.log", "not the watchdog's");
    const std::string sid = std::to_string(pf::session_id());
    // Another user's links in the shared folder, under the names an earlier watchdog used.
    const std::string sh = shared.path();
    fs::create_symlink(outside + "/victim.log", sh + "/noru_watchdog.S" + sid + ".lock");
    fs::create_symlink(outside + "/victim.log", sh + "/NORU_client_last.log");
    fs::create_symlink(outside + "/dir", sh + "/NORU");
    // Inside the namespace this user is root, or is root already.
    const std::string own = sh + "/norudesk-0";
    const std::string logs = own + "/NORU/logs";
    std::string expected_dir = logs, expected_client = logs + "/client_last_S" + sid + ".log";
    switch (c.own) {
        case HandStartCase::absent:
            break;
        case HandStartCase::own_with_links:
            pf::make_dirs(logs);
            fs::permissions(fs::u8path(own), fs::perms::owner_all);
            for (const char* name : {"/watchdog_S", "/client_last_S"})
                fs::create_symlink(outside + "/victim.log", logs + name + sid + ".log");
            fs::create_symlink(outside + "/victim.log", logs + "/.__writetest");
            break;
        case HandStartCase::own_with_blocked_log:
            // The agent's log cannot be made: it goes to the temporary file, a link there.
            pf::make_dirs(expected_client);
            fs::permissions(fs::u8path(own), fs::perms::owner_all);
            fs::create_symlink(outside + "/victim.log", own + "/NORU_client_last.log");
            expected_client = own + "/NORU_client_last.log";
            break;
        case HandStartCase::taken_by_link:
            fs::create_symlink(outside + "/dir", own);
            expected_dir = runtime + "/norudesk/NORU/logs";
            expected_client = expected_dir + "/client_last_S" + sid + ".log";
            break;
    }
    const auto outside_before = snapshot(outside);
    auto shared_before = snapshot(sh);

    // Every per-user place the logs could go is closed: only the temporary one is left.
    pf::ProcessOptions o;
    o.args = unshare;
    o.args.insert(
        o.args.end(),
        {"sh", "-c", "mount --bind \"$0\" /tmp && exec env -u TMPDIR -u TMP -u TEMP \"$1\"", sh,
         join({app, "Norustart"})});
    o.extra_env = {{"PROGRAMDATA", uncreatable(room, "pd")},
                   {"LOCALAPPDATA", uncreatable(room, "la")},
                   {"APPDATA", uncreatable(room, "ad")},
                   {"XDG_RUNTIME_DIR", runtime}};
    o.in = o.out = o.err = pf::Stdio::null();
    std::string err;
    auto watchdog = pf::Process::start(o, &err);
    ASSERT_TRUE(watchdog) << err;
    const std::string starts = join({app, wd::agent_exe_name()}) + ".starts";
    auto agent_pids = [&] {
        std::vector<uint32_t> out;
        for (const auto& l : lines_of(noru::test::read_file(starts)))
            out.push_back(static_cast<uint32_t>(std::stoul(l.substr(4))));
        return out;
    };
    const std::string wlog = expected_dir + "/watchdog_S" + sid + ".log";
    const bool logged = wait_until(
        [&] {
            return noru::test::read_file(wlog).find("Started client PID=") != std::string::npos &&
                   noru::test::read_file(expected_client).find("standin stdout") !=
                       std::string::npos;
        },
        20s);
    watchdog->terminate_then_kill(0);
    for (uint32_t pid : agent_pids()) {
        auto info = pf::process_info(pid, pf::pf_basic | pf::pf_path);
        if (info && info->path.find(fs::u8path(app).u8string()) != std::string::npos) {
            pf::kill_process(pid);
            pf::wait_process_gone(pid, 5000);
        }
    }
    EXPECT_TRUE(logged) << c.name << "\n" << noru::test::read_file(wlog);
    EXPECT_FALSE(agent_pids().empty()) << c.name;
    for (const auto& p : {wlog, expected_client})
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::u8path(p)))) << p;
    if (c.own == HandStartCase::taken_by_link) {
        EXPECT_NE(noru::test::read_file(wlog).find("Temporary folder: "), std::string::npos)
            << noru::test::read_file(wlog);
    }
    // Outside: exactly as before. The shared folder: the planted links as they were; only the
    // user's own folder (when it is not the planted link) may have changed.
    EXPECT_EQ(snapshot(outside), outside_before) << c.name;
    auto shared_after = snapshot(sh);
    if (c.own != HandStartCase::taken_by_link) {
        for (auto* m : {&shared_before, &shared_after})
            for (auto it = m->begin(); it != m->end();)
                it = it->first.rfind("norudesk-0", 0) == 0 ? m->erase(it) : std::next(it);
    }
    EXPECT_EQ(shared_after, shared_before) << c.name;
    if (c.own != HandStartCase::taken_by_link) {
        const auto st = fs::status(fs::u8path(own));
        EXPECT_TRUE(fs::is_directory(st));
        EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogHandStart,
    ::testing::Values(HandStartCase{"no own folder yet", HandStartCase::absent},
                      HandStartCase{"links in the own folder", HandStartCase::own_with_links},
                      HandStartCase{"agent log blocked, a link at the temporary one",
                                    HandStartCase::own_with_blocked_log},
                      HandStartCase{"own folder's name taken by a link",
                                    HandStartCase::taken_by_link}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });
#endif

}  // namespace
