// What only Windows shows: the UTF-16 command line a child really gets, its console, the
// handles it inherits, the named mutex as a kernel object, the process table's reading of
// another process's memory, and the console-free termination path.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/session.h"
#include "platform/system_info.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;
using noru::test::read_line;

namespace {

std::string win_child_path() {
    return pf::path_join(pf::executable_dir(), "noru_winchild.exe");
}

pf::ProcessOptions win_child(const std::vector<std::string>& ops) {
    pf::ProcessOptions o;
    o.args.push_back(win_child_path());
    o.args.insert(o.args.end(), ops.begin(), ops.end());
    o.in = pf::Stdio::null();
    o.out = pf::Stdio::pipe();
    return o;
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// Runs to its end and returns the output without carriage returns.
std::string output_of(pf::ProcessOptions o, int* code = nullptr) {
    std::string err;
    auto p = pf::Process::start(o, &err);
    if (!p) {
        ADD_FAILURE() << "start failed: " << err;
        return {};
    }
    std::string out = noru::test::no_cr(p->read_all_stdout());
    if (!p->wait_for(20000, code)) ADD_FAILURE() << "child did not end";
    return out;
}

// The arguments that the rules of the Windows command line make hard: blanks, quotes,
// backslashes before quotes and at the end, empty ones, and text outside ASCII.
const std::vector<std::string> kHardArguments = {
    "plain",
    "two words",
    "",
    "tab\there",
    "quote\"inside",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing two\\\\",
    "C:\\Program Files\\Norudesk\\",
    "\\\\server\\share\\dir",
    "back\\\"slash",
    "back\\\\\"two",
    "a\\\\b",
    "Tiếng Việt ✓",
    "%PATH% & | < > ^",
    " leading",
};

}  // namespace

// What the child reads back with CommandLineToArgvW is exactly what was given, and the
// process table's reading of its command line splits into the same list.
TEST(WinProcess, CommandLineQuotingRoundTrips) {
    std::vector<std::string> ops = {"args"};
    ops.insert(ops.end(), kHardArguments.begin(), kHardArguments.end());
    std::string want;
    for (const auto& a : kHardArguments) want += hex(a) + "\n";
    EXPECT_EQ(want, output_of(win_child(ops)));

    // Each argument alone, so that one wrong case names itself.
    for (const auto& a : kHardArguments) {
        SCOPED_TRACE("argument [" + a + "]");
        EXPECT_EQ(hex(a) + "\n", output_of(win_child({"args", a})));
    }
}

// A child started without show_console has no console window; with it, it has one.
TEST(WinProcess, ConsoleWindowOnlyWhenAsked) {
    struct Case {
        bool show_console;
        const char* want;
    };
    for (const Case& c : {Case{false, "none"}, Case{true, "window"}}) {
        SCOPED_TRACE(c.show_console ? "show_console" : "default");
        auto o = win_child({"console"});
        o.show_console = c.show_console;
        EXPECT_EQ(std::string(c.want) + "\n", output_of(o));
    }
}

// An inheritable handle of this process does not reach a child: only its three standard
// handles are handed down.
TEST(WinProcess, OnlyStandardHandlesAreInherited) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    const std::string value = std::to_string(reinterpret_cast<uintptr_t>(w));
    EXPECT_EQ("0\n", output_of(win_child({"write-handle", value})));
    CloseHandle(w);
    // Had the child been able to write, its text would wait in the pipe.
    char buf[8];
    DWORD got = 0;
    BOOL ok = ReadFile(r, buf, sizeof buf, &got, nullptr);
    EXPECT_FALSE(ok && got > 0) << "the child wrote into our pipe";
    CloseHandle(r);
}

// The extra variables reach the child's own environment block (read from its memory, as
// the media sweep finds its players); a name given in other case replaces the variable
// instead of adding a second one.
TEST(WinProcessTable, ReadsAChildsEnvironmentAndCommandLine) {
    const std::string var = noru::test::unique_name("NORU_CASE_");
    ASSERT_TRUE(pf::env_set(var, "old"));
    std::string lower = var;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

    auto o = win_child({"sleep", "20000", "two words", "Tiếng Việt ✓"});
    o.in = pf::Stdio::null();
    o.out = pf::Stdio::null();
    o.extra_env = {{"NORU_MEDIA", "1"}, {lower, "new"}, {"NORU_TEXT", "giá trị ✓"}};
    std::string err;
    auto child = pf::Process::start(o, &err);
    ASSERT_TRUE(child) << err;

    auto info = pf::process_info(child->pid(), pf::pf_all);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ("noru_winchild.exe", info->name);
    EXPECT_EQ(pf::current_pid(), info->ppid);
    EXPECT_EQ(pf::session_id(), info->session);
    EXPECT_TRUE(fs::equivalent(fs::u8path(win_child_path()), fs::u8path(info->path))) << info->path;
    EXPECT_NE(std::string::npos, info->user.find('\\')) << info->user;

    const std::vector<std::string> want_argv = {win_child_path(), "sleep", "20000", "two words",
                                                "Tiếng Việt ✓"};
    EXPECT_EQ(want_argv, info->argv);
    EXPECT_NE(std::string::npos, info->cmdline.find("\"two words\"")) << info->cmdline;

    EXPECT_EQ("1", info->env["NORU_MEDIA"]);
    EXPECT_EQ("giá trị ✓", info->env["NORU_TEXT"]);
    int same_name = 0;
    std::string value;
    for (const auto& [k, v] : info->env) {
        if (CompareStringOrdinal(wide(k).c_str(), -1, wide(var).c_str(), -1, TRUE) == CSTR_EQUAL) {
            ++same_name;
            value = v;
        }
    }
    EXPECT_EQ(1, same_name);
    EXPECT_EQ("new", value);
    // The rest of our environment is there too.
    EXPECT_EQ(pf::env_get("PATH").value_or(""), info->env["PATH"]);

    child->kill();
    EXPECT_TRUE(child->wait_for(10000));
}

// The guard is a named kernel object: it is there while a process holds it, a second
// holder sees ERROR_ALREADY_EXISTS, and it disappears with its last handle.
TEST(WinSingleInstance, NamedMutexLivesWithItsHolder) {
    const std::string name = "Local\\" + noru::test::unique_name("NORU_TEST_MUTEX_");
    const std::wstring wname = wide(name);

    auto o = win_child({"guard", name});
    o.in = pf::Stdio::pipe();
    std::string err;
    auto holder = pf::Process::start(o, &err);
    ASSERT_TRUE(holder) << err;
    EXPECT_EQ("primary 0", read_line(*holder));

    HANDLE seen = OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str());
    EXPECT_NE(nullptr, seen);
    if (seen) CloseHandle(seen);
    EXPECT_EQ("already_running 183\n", output_of(win_child({"guard", name})));

    holder->close_stdin();
    int code = -1;
    ASSERT_TRUE(holder->wait_for(10000, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()));
    EXPECT_EQ("primary 0\n", output_of(win_child({"guard", name})));
}

// A program with a window is asked to close it and ends on its own (code 7 from its
// message loop); one without windows is ended by the system (code 1).
TEST(WinProcess, TerminateClosesWindowsOrEnds) {
    auto windowed = pf::Process::start(win_child({"window", "noru test window"}));
    ASSERT_TRUE(windowed);
    ASSERT_EQ("shown", read_line(*windowed));
    auto plain = pf::Process::start(win_child({"sleep", "30000"}));
    ASSERT_TRUE(plain);

    struct Case {
        const char* what;
        pf::Process* p;
        int code;
    };
    for (const Case& c : {Case{"window", windowed.get(), 7}, Case{"no window", plain.get(), 1}}) {
        SCOPED_TRACE(c.what);
        // The window may take a moment to be listed; the request is repeated until it ends.
        int code = -1;
        bool ended = noru::test::wait_until(
            [&] {
                c.p->terminate();
                return c.p->wait_for(200, &code);
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_EQ(c.code, code);
    }
}

// By process id as well: terminate_process asks the window to close.
TEST(WinProcessTable, TerminateByIdClosesWindows) {
    auto windowed = pf::Process::start(win_child({"window", "noru test window 2"}));
    ASSERT_TRUE(windowed);
    ASSERT_EQ("shown", read_line(*windowed));
    EXPECT_TRUE(pf::terminate_process(windowed->pid()));
    EXPECT_TRUE(pf::wait_process_gone(windowed->pid(), 10000));
    int code = -1;
    ASSERT_TRUE(windowed->wait_for(1000, &code));
    EXPECT_EQ(7, code);
    EXPECT_FALSE(pf::process_alive(windowed->pid()));
    EXPECT_FALSE(pf::kill_process(windowed->pid()));
}

// Each termination signal runs the handler once and ends the process with code 0.
TEST(WinSignals, HandlerRunsAndProcessEndsWithZero) {
    for (const char* sig : {"SIGINT", "SIGTERM", "SIGBREAK"}) {
        SCOPED_TRACE(sig);
        noru::test::TempDir dir;
        const std::string marker = dir.file("handled.txt");
        int code = -1;
        output_of(win_child({"on-term", marker, sig}), &code);
        EXPECT_EQ(0, code);
        EXPECT_EQ("handled", noru::test::read_file(marker));
    }
}

// PATHEXT decides which file a bare name means; the current folder is not searched; and a
// batch file never gets an argument that cmd.exe would read as syntax.
TEST(WinProcess, SearchPathAndBatchFiles) {
    noru::test::TempDir dir;
    noru::test::write_file(dir.file("noru_tool.cmd"), "@echo off\r\necho got %1\r\n");
    noru::test::write_file(dir.file("noru_tool.txt"), "not a program");
    noru::test::write_file(dir.file("noru_both.com"), "");
    noru::test::write_file(dir.file("noru_both.exe"), "");
    const std::string old_path = pf::env_get("PATH").value_or("");
    ASSERT_TRUE(pf::env_set("PATH", dir.path() + ";" + old_path));
    ASSERT_TRUE(pf::env_set("PATHEXT", ".COM;.EXE;.BAT;.CMD"));

    struct Case {
        const char* name;
        const char* want_file;  // "" = not found
    };
    const Case cases[] = {
        {"noru_tool", "noru_tool.cmd"},
        {"noru_tool.cmd", "noru_tool.cmd"},
        {"noru_tool.txt", "noru_tool.txt"},  // an explicit name is taken as it is
        {"noru_both", "noru_both.com"},      // PATHEXT order
        {"noru_missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = pf::find_in_path(c.name);
        if (!*c.want_file) {
            EXPECT_EQ("", got);
            continue;
        }
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(fs::equivalent(fs::u8path(dir.file(c.want_file)), fs::u8path(got))) << got;
    }

    // The current folder is no search place.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(fs::u8path(dir.path()));
    ASSERT_TRUE(pf::env_set("PATH", old_path));
    EXPECT_EQ("", pf::find_in_path("noru_tool"));
    fs::current_path(old_cwd);
    ASSERT_TRUE(pf::env_set("PATH", dir.path() + ";" + old_path));

    pf::ProcessOptions ok;
    ok.args = {"noru_tool", "hello"};
    ok.in = pf::Stdio::null();
    ok.out = pf::Stdio::pipe();
    EXPECT_EQ("got hello\n", output_of(ok));

    for (const char* bad : {"a&calc", "50%", "\"quoted\"", "x|y", "(", "line\nbreak"}) {
        SCOPED_TRACE(bad);
        pf::ProcessOptions o = ok;
        o.args = {"noru_tool", bad};
        std::string err;
        EXPECT_EQ(nullptr, pf::Process::start(o, &err));
        EXPECT_NE(std::string::npos, err.find("batch")) << err;
    }
    pf::env_set("PATH", old_path);
}

// The Win32 block (what children get) and the C runtime's copy change together.
TEST(WinSystemInfo, EnvironmentStaysInStep) {
    const std::string name = noru::test::unique_name("NORU_ENV_");
    ASSERT_TRUE(pf::env_set(name, "giá trị ✓"));
    const wchar_t* crt = _wgetenv(wide(name).c_str());
    ASSERT_NE(nullptr, crt);
    EXPECT_EQ(wide("giá trị ✓"), std::wstring(crt));
    auto o = win_child({});
    o.args = {pf::path_join(pf::executable_dir(), "noru_pchild.exe"), "env", name};
    EXPECT_EQ("giá trị ✓\n", output_of(o));

    EXPECT_TRUE(pf::env_set(name, "kept", false));
    EXPECT_EQ("giá trị ✓", pf::env_get(name).value_or(""));
    EXPECT_FALSE(pf::env_set("BAD=NAME", "x"));

    // No trailing separator on the temporary folder, and folders follow LOCALAPPDATA.
    const std::string tmp = pf::temp_dir();
    ASSERT_FALSE(tmp.empty());
    EXPECT_NE('\\', tmp.back());
    const auto old_local = pf::env_get("LOCALAPPDATA");
    ASSERT_TRUE(pf::env_set("LOCALAPPDATA", "C:\\noru_local"));
    EXPECT_EQ("C:\\noru_local", pf::local_appdata_dir());
    EXPECT_EQ("C:\\noru_local", pf::config_home());
    EXPECT_EQ("C:\\noru_local", pf::data_home());
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(pf::home_dir(), pf::local_appdata_dir());
    // The record and device folders: AppData\Local under the home, not the home itself.
    EXPECT_EQ(pf::home_dir() + "\\AppData\\Local", pf::config_home());
    EXPECT_EQ(pf::home_dir() + "\\AppData\\Local", pf::data_home());
    if (old_local) pf::env_set("LOCALAPPDATA", *old_local);
}

// shutdown() from another thread ends a receive that waits without a time limit, on both
// kinds of socket (a local shutdown alone does not wake a waiting Windows socket).
TEST(WinNet, ShutdownWakesReceiversWaitingForEver) {
    auto listener = pf::TcpListener::listen("127.0.0.1", 0, 4, true);
    ASSERT_TRUE(listener.valid());
    // Two connections: shutting one down must not be what wakes the other.
    auto client = pf::TcpSocket::connect("127.0.0.1", listener.port(), 5000);
    ASSERT_TRUE(client.valid());
    auto client_peer = listener.accept(5000);
    auto other = pf::TcpSocket::connect("127.0.0.1", listener.port(), 5000);
    ASSERT_TRUE(other.valid());
    auto server_side = listener.accept(5000);
    ASSERT_TRUE(server_side.valid() && client_peer.valid());
    auto udp = pf::UdpSocket::open();
    ASSERT_TRUE(udp.valid());
    ASSERT_TRUE(udp.bind("127.0.0.1", 0));

    struct Case {
        const char* what;
        std::function<long()> wait;
        std::function<void()> stop;
    };
    char buf[16];
    const Case cases[] = {
        {"tcp recv", [&] { return client.recv_some(buf, sizeof buf); }, [&] { client.shutdown(); }},
        {"tcp wait_readable",
         [&] {
             return server_side.wait_readable(-1) ? server_side.recv_some(buf, sizeof buf) : -5L;
         },
         [&] { server_side.shutdown(); }},
        {"udp recv_from", [&] { return udp.recv_from(buf, sizeof buf, -1); },
         [&] { udp.shutdown(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<long> result;
        auto done = result.get_future();
        std::thread waiter([&] { result.set_value(c.wait()); });
        // The waiter is blocked (nothing will ever arrive) until the other thread steps in.
        EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(300)));
        c.stop();
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10)));
        waiter.join();
        EXPECT_LE(done.get(), 0);
    }
}

// Keepalive is switched on for a connected socket, and a closed one refuses. The probe
// count and the retransmission limit (TCP_KEEPCNT, TCP_MAXRT) are Windows options that Wine 8
// does not know, so the full success is only asked of Windows itself.
TEST(WinNet, DeadPeerDetectionSwitchesKeepaliveOn) {
    auto listener = pf::TcpListener::listen("127.0.0.1", 0, 4, true);
    ASSERT_TRUE(listener.valid());
    auto client = pf::TcpSocket::connect("127.0.0.1", listener.port(), 5000);
    ASSERT_TRUE(client.valid());
    const bool all_set = client.set_dead_peer_detection(1, 1, 2, 2000);
    const bool under_wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!under_wine) {
        EXPECT_TRUE(all_set);
    }
    BOOL on = FALSE;
    int len = sizeof on;
    ASSERT_EQ(0, getsockopt(static_cast<SOCKET>(client.native()), SOL_SOCKET, SO_KEEPALIVE,
                            reinterpret_cast<char*>(&on), &len));
    EXPECT_TRUE(on);
    pf::TcpSocket closed;
    EXPECT_FALSE(closed.set_dead_peer_detection(1, 1, 2, 2000));
}

namespace {

// Registers `key` as a URL protocol whose handler is `command`, under `root`.
void register_scheme(HKEY root, const std::wstring& key, const std::wstring& command) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(root, key.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(root, (key + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                              command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))));
}

}  // namespace

// A web address goes to the handler registered for its scheme (here a scheme of this run's
// own, for the current user, whose handler is the stand-in tool), as one operand.
TEST(WinDesktop, OpensUrlsWithTheRegisteredHandler) {
    noru::test::TempDir dir;
    const std::string handler =
        noru::test::helper_copy(noru::test::child_path(), dir.path(), "url-handler");
    const std::string scheme = "noru-test-" + std::to_string(pf::current_pid());
    const std::wstring key = L"Software\\Classes\\" + wide(scheme);
    const std::wstring command = L"\"" + wide(handler) + L"\" \"%1\"";
    struct Unregister {
        std::wstring scheme, key;
        ~Unregister() {
            RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
            RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme.c_str());
        }
    } unregister{wide(scheme), key};
    register_scheme(HKEY_CURRENT_USER, key, command);
    // Windows shows the user's classes in HKEY_CLASSES_ROOT; Wine does not, so there the
    // scheme is registered in HKEY_CLASSES_ROOT itself (the machine's classes) as well.
    HKEY seen = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(scheme).c_str(), 0, KEY_READ, &seen) ==
        ERROR_SUCCESS) {
        RegCloseKey(seen);
    } else {
        std::printf("note: per-user classes are not in HKEY_CLASSES_ROOT here (Wine)\n");
        register_scheme(HKEY_CLASSES_ROOT, wide(scheme), command);
    }
    const std::string log = dir.file("tool.log");
    ASSERT_TRUE(pf::env_set("NORU_FAKE_TOOL_LOG", log));

    const std::string url = scheme + "://127.0.0.1:8080/a?b=1&c=two";
    std::string err;
    ASSERT_TRUE(pf::open_url_in_browser(url, &err)) << err;
    // The log can be seen before it can be read (the handler is still renaming it into
    // place): wait until the line reads.
    ASSERT_TRUE(noru::test::wait_until(
        [&] {
            const std::string text = noru::test::read_file(log);
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(url + "\n", noru::test::no_cr(noru::test::read_file(log)));

    // What a browser would take for an option, and nothing at all, are refused.
    for (const std::string bad : {"-x", " --incognito", "", " "}) {
        SCOPED_TRACE("[" + bad + "]");
        err.clear();
        EXPECT_FALSE(pf::open_url_in_browser(bad, &err));
        EXPECT_FALSE(err.empty());
    }
}
