// Behaviour that only this system's implementation shows: folders from the XDG variables, the
// desktop hand-offs through xdg-open and xmessage, the termination handler, no descriptor
// leaking into children, waking a datagram reader, and the links and pipes that file names
// may hold.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/local_ipc.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;
using namespace std::chrono_literals;
using noru::test::child_options;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvScope {
  public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, pf::env_get(name));
        if (value)
            pf::env_set(name, *value);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                pf::env_set(it->first, *it->second);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A folder on PATH holding the helper program under a tool's name.
struct FakeTool {
    noru::test::TempDir dir;
    std::string log;
    explicit FakeTool(EnvScope& env, const std::vector<std::string>& names) {
        for (const auto& n : names) fs::copy_file(noru::test::child_path(), dir.file(n));
        log = dir.file("tool.log");
        env.set("PATH", dir.path());
        env.set("NORU_FAKE_TOOL_LOG", log);
    }
    std::string wait_log() {
        noru::test::wait_until([&] { return fs::exists(log); }, 10s);
        return noru::test::read_file(log);
    }
};

// True when this process has no child, neither running nor a zombie.
bool no_child_left() {
    for (const auto& p : pf::list_processes())
        if (p.ppid == pf::current_pid()) return false;
    return true;
}

// /tmp is every user's: without TMPDIR the agent's files go to /tmp/norudesk-<uid>, mode
// 700, and a folder of that name that someone else prepared (another owner, another mode, a
// link) is refused for a fresh private one. Here a folder of the test's own stands for /tmp.
TEST(LinuxPrivateTemp, OwnFolderIsMadeClosedAndAPreparedOneRefused) {
    EnvScope env;
    env.set("TMPDIR", std::nullopt);
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    noru::test::TempDir shared, elsewhere, runtime;
    const std::string mine = shared.file("norudesk-" + std::to_string(::geteuid()));
    const auto mode_of = [](const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    std::string refused;
    EXPECT_EQ(pf::private_temp_dir(&refused, shared.path()), mine);
    EXPECT_EQ(refused, "");
    EXPECT_EQ(mode_of(mine), 0700);
    EXPECT_EQ(pf::private_temp_dir(&refused, shared.path()), mine);  // taken again

    struct Prepared {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"open to others", [&] { ::chmod(mine.c_str(), 0777); }, "its mode is not 700"},
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere.path(), mine); },
         "it is a link"},
        {"a file", [&] { noru::test::write_file(mine, "x"); }, "it is not a folder"},
        {"another user's",
         [&] {
             fs::create_directory(mine);
             ::chmod(mine.c_str(), 0700);
             ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0) << "needs root";
         },
         "it belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.why == "it belongs to another user" && ::geteuid() != 0) {
            std::cout << "not root: the case of another owner is not tried\n";
            continue;
        }
        std::error_code ec;
        fs::remove_all(mine, ec);
        if (std::string(c.what) == "open to others") fs::create_directory(mine);
        c.make();
        refused.clear();
        const std::string used = pf::private_temp_dir(&refused, shared.path());
        EXPECT_EQ(refused, "refused " + mine + ": " + c.why);
        EXPECT_NE(used, mine);
        EXPECT_EQ(used.rfind(mine + ".", 0), 0u) << used;
        EXPECT_EQ(mode_of(used), 0700);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
    // With a runtime folder of the session the refused name gives way to one inside it, the
    // same at every start.
    env.set("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(pf::private_temp_dir(&refused, shared.path()), runtime.file("norudesk"));
    EXPECT_EQ(pf::private_temp_dir(&refused, shared.path()), runtime.file("norudesk"));
    EXPECT_EQ(mode_of(runtime.file("norudesk")), 0700);
    // A TMPDIR that the user set is theirs to choose.
    env.set("TMPDIR", elsewhere.path());
    EXPECT_EQ(pf::private_temp_dir(&refused, shared.path()), elsewhere.path());
}

}  // namespace

TEST(LinuxFolders, FollowTheXdgVariables) {
    struct Case {
        const char* var;
        std::optional<std::string> value;
        std::string (*get)();
        std::string want;  // "~" stands for HOME
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "/srv/cfg", pf::config_home, "/srv/cfg"},
        {"XDG_CONFIG_HOME", "/srv/cfg/", pf::local_appdata_dir, "/srv/cfg"},
        {"XDG_CONFIG_HOME", std::nullopt, pf::config_home, "~/.config"},
        {"XDG_CONFIG_HOME", "", pf::local_appdata_dir, "~/.config"},
        {"XDG_CONFIG_HOME", "relative/dir", pf::config_home, "~/.config"},
        {"XDG_DATA_HOME", "/srv/data", pf::data_home, "/srv/data"},
        {"XDG_DATA_HOME", std::nullopt, pf::data_home, "~/.local/share"},
        {"TMPDIR", "/var/tmp/x/", pf::temp_dir, "/var/tmp/x"},
        {"TMPDIR", std::nullopt, pf::temp_dir, "/tmp"},
        {"TMPDIR", "", pf::temp_dir, "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value.value_or("<unset>"));
        EnvScope env;
        env.set("HOME", "/home/student");
        env.set(c.var, c.value);
        std::string want = c.want;
        if (want[0] == '~') want = "/home/student" + want.substr(1);
        EXPECT_EQ(want, c.get());
    }
}

TEST(LinuxDesktop, OpensWithXdgOpenWithoutAShellAndLeavesNoChild) {
    EnvScope env;
    FakeTool tool(env, {"xdg-open"});
    struct Case {
        std::string target, arg;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a b?c=1&d=$(touch pwned)", ""},
        {"/tmp/tệp; rm -rf x", ""},
        {"-looks-like-an-option", "./-looks-like-an-option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        fs::remove(tool.log);
        std::string err;
        ASSERT_TRUE(pf::open_with_default_handler(c.target, &err)) << err;
        EXPECT_EQ((c.arg.empty() ? c.target : c.arg) + "\nSTDIN:", tool.wait_log());
        // Whatever was started is not a child of ours, neither running nor a zombie.
        EXPECT_TRUE(noru::test::wait_until(no_child_left, 10s));
    }
    EXPECT_FALSE(fs::exists("pwned"));

    std::string err;
    EXPECT_FALSE(pf::open_with_default_handler("", &err));
    env.set("PATH", tool.dir.file("empty"));
    err.clear();
    EXPECT_FALSE(pf::open_with_default_handler("/tmp", &err));
    EXPECT_FALSE(err.empty());
}

// Chromium (before chromium-browser) gets the address as its one argument, with every
// standard stream on the null device, and is nobody's zombie afterwards.
TEST(LinuxDesktop, OpensUrlsInChromiumWithoutAShellAndLeavesNoChild) {
    struct Case {
        std::vector<std::string> installed;
        std::string url, used;
    };
    const Case cases[] = {
        {{"chromium", "chromium-browser"},
         "https://127.0.0.1:8080/a b?c=1&d=$(touch pwned)",
         "chromium"},
        {{"chromium-browser"},
         "https://vi.wikipedia.org/wiki/Tiếng_Việt;rm -rf x",
         "chromium-browser"},
        {{"chromium"}, "  http://127.0.0.2/-x", "chromium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EnvScope env;
        FakeTool tool(env, c.installed);
        std::string err;
        ASSERT_TRUE(pf::open_url_in_browser(c.url, &err)) << err;
        EXPECT_EQ(
            c.url + "\nFD0:/dev/null\nFD1:/dev/null\nFD2:/dev/null\nAS:" + c.used + "\nSTDIN:",
            tool.wait_log());
        EXPECT_TRUE(noru::test::wait_until(no_child_left, 10s));
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(LinuxDesktop, UrlThatCannotBeOpenedStartsNothing) {
    EnvScope env;
    FakeTool tool(env, {"chromium", "chromium-browser"});
    // What a browser would take for an option, and nothing at all.
    for (const std::string url : {"-x", "--user-data-dir=/tmp/x", " \t--incognito", "", "  "}) {
        SCOPED_TRACE("[" + url + "]");
        std::string err;
        EXPECT_FALSE(pf::open_url_in_browser(url, &err));
        EXPECT_FALSE(err.empty());
    }
    // With neither browser installed the message is the one the user sees.
    env.set("PATH", tool.dir.file("empty"));
    std::string err;
    EXPECT_FALSE(pf::open_url_in_browser("https://127.0.0.1/", &err));
    EXPECT_EQ("Không tìm thấy chromium/chromium-browser trên máy Linux", err);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(tool.log));
}

TEST(LinuxDesktop, MessageBoxWritesStderrAndShowsXmessage) {
    const std::string title = "Kết nối";
    const std::string text = "-no option\nsecond line";
    {
        EnvScope env;
        env.set("DISPLAY", std::nullopt);
        testing::internal::CaptureStderr();
        pf::message_box(title, text, pf::MessageKind::error);
        const std::string got = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, got.find(title)) << got;
        EXPECT_NE(std::string::npos, got.find(text)) << got;
    }
    {
        EnvScope env;
        FakeTool tool(env, {"xmessage"});
        env.set("DISPLAY", ":9999");  // the stand-in never connects
        testing::internal::CaptureStderr();
        pf::message_box(title, text);
        testing::internal::GetCapturedStderr();
        const std::string log = noru::test::read_file(tool.log);  // written before it ended
        EXPECT_NE(std::string::npos, log.find("-title\n" + title + "\n")) << log;
        const auto in = log.find("STDIN:");
        ASSERT_NE(std::string::npos, in) << log;
        EXPECT_EQ(text, log.substr(in + 6));
    }
}

TEST(LinuxSignals, TerminationRunsTheHandlerOnceAndExitsZero) {
    auto o = child_options({"on-term", "cleaned up", "sleep", "60000"});
    o.out = pf::Stdio::pipe();
    auto p = pf::Process::start(o);
    ASSERT_TRUE(p);
    ASSERT_EQ("ready", noru::test::read_line(*p));
    // Two requests in a row: the handler still runs once.
    ASSERT_TRUE(pf::terminate_process(p->pid()));
    ASSERT_TRUE(pf::terminate_process(p->pid()));
    EXPECT_EQ("cleaned up", p->read_all_stdout());
    int code = -1;
    ASSERT_TRUE(p->wait_for(10000, &code));
    EXPECT_EQ(0, code);
}

TEST(LinuxProcess, NoDescriptorLeaksIntoChildren) {
    noru::test::TempDir dir;
    noru::test::write_file(dir.file("held.txt"), "x");
    std::string err;
    auto l = pf::TcpListener::listen("127.0.0.1", 0, 1, false, &err);
    ASSERT_TRUE(l.valid()) << err;
    auto u = pf::UdpSocket::open();
    auto pipe_owner = pf::Process::start([] {
        auto o = child_options({"sleep", "60000"});
        o.in = pf::Stdio::pipe();
        o.out = pf::Stdio::pipe();
        o.err = pf::Stdio::pipe();
        return o;
    }());
    ASSERT_TRUE(pipe_owner);
    auto o = child_options({"fds"});
    o.out = pf::Stdio::pipe();
    o.err = pf::Stdio::append_file(dir.file("held.txt"));
    auto p = pf::Process::start(o);
    ASSERT_TRUE(p);
    const std::string out = p->read_all_stdout();
    p->wait_for(10000);
    pipe_owner->terminate_then_kill(2000);
    // Only the folder handle of the listing itself may show up.
    std::istringstream lines(out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        EXPECT_NE(std::string::npos, line.find("/proc/")) << line;
    }
    EXPECT_LE(n, 1) << out;
}

TEST(LinuxUdp, ShutdownWakesABlockedReader) {
    auto s = pf::UdpSocket::open();
    ASSERT_TRUE(s.bind("127.0.0.1", 0));
    auto reader = std::async(std::launch::async, [&] {
        char buf[16];
        return s.recv_from(buf, sizeof buf, -1);
    });
    std::this_thread::sleep_for(100ms);  // let it block
    s.shutdown();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(10s));
    EXPECT_EQ(-1, reader.get());
}

// A dangling link still takes its name: nothing is created through it, and it is only
// removed itself, never its target.
TEST(LinuxFile, LinksAndPipesAreNeverFollowedIntoOrWaitedOn) {
    noru::test::TempDir dir;
    fs::create_symlink(fs::u8path(dir.file("target.txt")), fs::u8path(dir.file("link.part")));
    EXPECT_TRUE(pf::entry_exists(dir.file("link.part")));
    EXPECT_EQ(pf::file_info(dir.file("link.part")).type, pf::EntryType::none);
    bool exists = false;
    EXPECT_FALSE(pf::OutFile::create_new(dir.file("link.part"), nullptr, &exists).valid());
    EXPECT_TRUE(exists);
    EXPECT_FALSE(fs::exists(fs::u8path(dir.file("target.txt"))));

    noru::test::write_file(dir.file("kept.txt"), "kept");
    fs::create_symlink(fs::u8path(dir.file("kept.txt")), fs::u8path(dir.file("alias")));
    EXPECT_TRUE(pf::remove_file(dir.file("alias")));
    EXPECT_EQ(noru::test::read_file(dir.file("kept.txt")), "kept");

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&] {
        std::string err;
        return pf::InFile::open(dir.file("fifo"), &err).valid();
    });
    ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(pf::file_info(dir.file("fifo")).type, pf::EntryType::other);
}

// A server that writes to each client before it reads it, as mpv does (its events and
// replies): the message must reach it. A sender that closed at once left the server's write
// failing, and such a server drops the client unread (a student's player missed a pause).
TEST(LocalIpc, AServerThatWritesBeforeReadingStillGetsTheMessage) {
    noru::test::TempDir dir;
    const std::string ep = dir.file("ipc.sock");
    int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(srv, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, ep.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(srv, 4), 0);
    std::promise<std::string> got;
    std::thread server([&] {
        const int c = ::accept(srv, nullptr, nullptr);
        // The event comes a moment after the connection, as mpv's do.
        std::this_thread::sleep_for(100ms);
        const std::string event = "{\"event\":\"playback-restart\"}\n";
        if (::send(c, event.data(), event.size(), MSG_NOSIGNAL) < 0) {
            got.set_value("dropped: the client had gone");
            ::close(c);
            return;
        }
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) text.append(buf, size_t(n));
        got.set_value(text);
        ::close(c);
    });
    std::string err;
    EXPECT_TRUE(
        pf::local_ipc_send(ep, "{\"command\": [\"set_property\", \"pause\", true]}\n", &err))
        << err;
    EXPECT_EQ(got.get_future().get(), "{\"command\": [\"set_property\", \"pause\", true]}\n");
    server.join();
    ::close(srv);
}
