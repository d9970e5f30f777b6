// The clean-up's process sweeps end every matching process on the computer, so they are tested
// inside a PID and network namespace of their own (root): there they see only the test's own
// stand-ins, and the control loop they run in talks to a console on the namespace's loopback.

#include "app/cleanup.h"
#include "core/spared_processes.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/app_wiring.h"
#include "app_fixtures.h"
#include "core/agent_context.h"
#include "core/control_loop.h"
#include "core/server_state.h"
#include "core/stop.h"
#include "core/ui_bus.h"
#include "media/view_stream.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "support/test_util.h"
#include "voice/talk_mode.h"

namespace noru::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVar = "NORU_APP_CLEANUP_INSIDE";

bool inside() {
    return std::getenv(kInsideVar) != nullptr;
}

// The outer test: runs this binary's Inside.* tests in fresh namespaces and takes their result.
TEST(CleanupSweep, RunsInItsOwnNamespaces) {
    if (inside()) GTEST_SKIP() << "already inside";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the namespaces";
    const std::string unshare = platform::find_in_path("unshare");
    if (unshare.empty()) GTEST_SKIP() << "no unshare";
    platform::ProcessOptions o;
    o.args = {unshare,
              "--pid",
              "--fork",
              "--mount-proc",
              "--kill-child",  // the inner tests end with this runner, even past its time limit
              "--net",
              platform::executable_path(),
              "--gtest_filter=Inside*"};
    o.extra_env = {{kInsideVar, "1"}};
    std::string err;
    auto p = platform::Process::start(o, &err);
    ASSERT_TRUE(p) << err;
    int code = -1;
    ASSERT_TRUE(p->wait_for(120000, &code));
    EXPECT_EQ(code, 0) << "the tests inside the namespaces failed (see their output above)";
}

// The context the clean-up's steps keep: the process's own, as main's is.
AgentContext& steps_context() {
    static AgentContext agent;
    return agent;
}

class Inside : public testing::Test {
  protected:
    void SetUp() override {
        if (!inside()) GTEST_SKIP() << "runs only inside the namespaces";
        std::string out;
        int code = 0;
        ASSERT_TRUE(platform::run_capture({"ip", "link", "set", "lo", "up"}, &out, &code));
        ASSERT_EQ(code, 0);
    }
    void TearDown() override {
        for (auto& p : procs_) {
            if (p->running()) p->kill();
            p->wait_for(2000);
        }
    }
    // A copy of sleep under another name (in `sub` of the test's folder), started with a long
    // time.
    platform::Process& start_as(const std::string& name, const std::string& sub = "") {
        const std::string folder = sub.empty() ? dir_.path() : dir_.file(sub);
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
        platform::ProcessOptions o;
        o.args = {path, "300"};
        o.in = o.out = o.err = platform::Stdio::null();
        std::string err;
        auto p = platform::Process::start(o, &err);
        EXPECT_TRUE(p) << err;
        procs_.push_back(std::move(p));
        platform::Process& ref = *procs_.back();
        // Wait until the table shows the new name (after exec).
        noru::test::wait_until(
            [&] {
                auto info = platform::process_info(ref.pid(), platform::pf_basic);
                return info && info->name == name;
            },
            std::chrono::milliseconds(2000));
        return ref;
    }

    test::ScopedHome home_;
    noru::test::TempDir dir_;
    std::vector<std::unique_ptr<platform::Process>> procs_;
};

TEST_F(Inside, MediaSweepEndsExactNamesOnly) {
    platform::Process& ffplay = start_as("ffplay");
    platform::Process& ffmpeg = start_as("ffmpeg");
    platform::Process& ffprobe = start_as("ffprobe");
    platform::Process& other = start_as("myffmpeg2");
    kill_all_media_ff();
    EXPECT_TRUE(noru::test::wait_until([&] { return !ffplay.running(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(noru::test::wait_until([&] { return !ffmpeg.running(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(ffprobe.running());
    EXPECT_TRUE(other.running());
}

TEST_F(Inside, KillAllFfmpegEndsEveryNameHoldingIt) {
    platform::Process& a = start_as("myFFmpeg2");
    platform::Process& b = start_as("ffmpeg");
    platform::Process& ffplay = start_as("ffplay");
    kill_all_ffmpeg();
    EXPECT_TRUE(noru::test::wait_until([&] { return !a.running(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(noru::test::wait_until([&] { return !b.running(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(ffplay.running());
}

TEST_F(Inside, BothSweepsSpareTheRecordersOwnCaptures) {
    for (int sweep = 0; sweep < 2; ++sweep) {
        SCOPED_TRACE(sweep);
        platform::Process& capture = start_as("ffmpeg");
        platform::Process& stray = start_as("ffmpeg", "stray");
        {
            const SparedProcess spared(capture.pid());
            sweep == 0 ? kill_all_media_ff() : kill_all_ffmpeg();
            EXPECT_TRUE(
                noru::test::wait_until([&] { return !stray.running(); }, std::chrono::seconds(3)));
            EXPECT_TRUE(capture.running());
        }
        // Once its owner lets it go, it is swept like any other.
        sweep == 0 ? kill_all_media_ff() : kill_all_ffmpeg();
        EXPECT_TRUE(
            noru::test::wait_until([&] { return !capture.running(); }, std::chrono::seconds(3)));
    }
}

// The agent's control loop with the real table and clean-up, against a console on loopback.
class InsideLoop : public Inside {
  protected:
    void SetUp() override {
        Inside::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string err;
        console_ = platform::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
        ASSERT_TRUE(console_.valid()) << err;
        set_server("127.0.0.1", console_.port());
        register_cleanup_steps(steps_context());
        wire_control_hooks(hooks_, agent_);
        hooks_.on_connected = nullptr;  // no thumbnails or bus here
        params_.stop = &stop_;
        params_.reconnect_wait_ms = 1000;
        params_.connect.retry_wait_ms = 100;
        params_.connect.discover = [](double, int) { return std::vector<DiscoveryEntry>{}; };
        params_.connect.handshake = [] { return std::string("test-student\n"); };
        loop_ = std::thread([this] { control_loop(hooks_, params_); });
    }
    void TearDown() override {
        stop_.request();
        console_.close();
        if (loop_.joinable()) loop_.join();
        Inside::TearDown();
    }
    // Accepts the agent and reads its opening lines (handshake and port report).
    platform::TcpSocket accept_agent() {
        std::string err;
        platform::TcpSocket s = console_.accept(5000, &err);
        EXPECT_TRUE(s.valid()) << err;
        if (!s.valid()) return s;
        s.set_recv_timeout(3000);
        std::string got;
        char buf[256];
        while (got.find("__remote_ports__|") == std::string::npos || got.back() != '\n') {
            long n = s.recv_some(buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got.rfind("test-student\n", 0), 0u) << got;
        return s;
    }

    platform::TcpListener console_;
    AgentContext agent_;  // no bus and no window here
    ControlHooks hooks_;
    ControlLoopParams params_;
    StopSignal stop_;
    std::thread loop_;
};

// The screen-lock step unlocks through the bus of the context the steps were given, looked up
// when it runs: the steps are registered before the bus exists.
TEST_F(Inside, TheScreenLockStepUnlocksThroughTheContextsBus) {
    AgentContext& agent = steps_context();
    register_cleanup_steps(agent);
    std::vector<bool> asked;
    UiBus bus;
    QObject::connect(&bus, &UiBus::lockScreen, [&](bool lock) { asked.push_back(lock); });
    shutdown_cleanup();  // no bus in the context yet: nothing to ask, and no crash
    EXPECT_TRUE(asked.empty());
    agent.bus = &bus;  // the bus arrives after the steps were registered
    shutdown_cleanup();
    agent.bus = nullptr;
    EXPECT_EQ(asked, std::vector<bool>{false});
}

TEST_F(InsideLoop, LostConnectionEndsFfplayButNotFfprobeThenReconnects) {
    platform::Process& ffplay = start_as("ffplay");
    platform::Process& ffprobe = start_as("ffprobe");
    {
        platform::TcpSocket s = accept_agent();
        ASSERT_TRUE(s.valid());
        s.close();  // the console goes away
    }
    EXPECT_TRUE(noru::test::wait_until([&] { return !ffplay.running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(ffprobe.running());
    platform::TcpSocket again = accept_agent();
    EXPECT_TRUE(again.valid());
}

TEST_F(InsideLoop, GroupVoiceWithoutNumericPortEndsTheConnectionAndTheAgentReconnects) {
    platform::Process& ffplay = start_as("ffplay");
    platform::TcpSocket s = accept_agent();
    ASSERT_TRUE(s.valid());
    ASSERT_TRUE(s.send_all(std::string("[CMD]__group_voice__|start|127.0.0.1|x\n")));
    // The agent closes its side: the console reads the end of the stream.
    char buf[64];
    long n = 0;
    do {
        n = s.recv_some(buf, sizeof buf);
    } while (n > 0);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(noru::test::wait_until([&] { return !ffplay.running(); }, std::chrono::seconds(5)));
    platform::TcpSocket again = accept_agent();
    EXPECT_TRUE(again.valid());
}

// The teacher's screen on view when the console goes: the clean-up's sweep ends the receiving
// ffmpeg, and the viewer's watch must not take that for a viewer that failed and start ffplay
// with no console left.
TEST_F(InsideLoop, LostConnectionEndsTheScreenViewerWithoutStartingItsFallback) {
    std::string out;
    int code = 0;
    // A route for the multicast group, so the receiver joins it and waits for the stream.
    ASSERT_TRUE(
        platform::run_capture({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}, &out, &code));
    ASSERT_EQ(code, 0) << out;
    view_stream::Tools t = view_stream::locate_tools();
    ASSERT_FALSE(t.ffmpeg.empty());
    t.ffmpeg = dir_.file("ffmpeg");  // the real one, under the name the sweep ends
    fs::copy_file(view_stream::locate_tools().ffmpeg, t.ffmpeg);
    t.mpv = dir_.file("mpv");  // keeps its input open and shows nothing
    noru::test::write_file(t.mpv, "#!/bin/sh\nexec sleep 60\n");
    t.ffplay = dir_.file("ffplay-standin");
    const std::string started = dir_.file("ffplay-started");
    noru::test::write_file(t.ffplay, "#!/bin/sh\necho x >'" + started + "'\nexec sleep 60\n");
    fs::permissions(t.mpv, fs::perms::owner_all);
    fs::permissions(t.ffplay, fs::perms::owner_all);
    view_stream::use_tools(t);

    platform::TcpSocket s = accept_agent();
    ASSERT_TRUE(s.valid());
    testing::internal::CaptureStdout();
    view_stream::start_background("max");
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(log.find("✅ MPV chạy OK và có window (pid="), std::string::npos) << log;
    s.close();  // the console goes away
    platform::TcpSocket again = accept_agent();
    EXPECT_TRUE(again.valid());
    EXPECT_FALSE(view_stream::is_running());
    // A watch that missed the stop would start the fallback within its next 200 ms look.
    EXPECT_FALSE(noru::test::wait_until([&] { return fs::exists(started); },
                                        std::chrono::milliseconds(2000)));
    view_stream::stop();
    view_stream::use_tools(view_stream::locate_tools());
}

TEST_F(InsideLoop, CaughtFailureKeepsTheConnection) {
    platform::TcpSocket s = accept_agent();
    ASSERT_TRUE(s.valid());
    // A caught failure, then a command whose answer shows the connection is still the same.
    ASSERT_TRUE(
        s.send_all(std::string("[CMD]__netfilter_apply__|not json\n"
                               "[CMD]__set_display_name__|Z\n")));
    const std::string expect = "__set_display_name_ack__|Z\n[ATTEND]Z\n";
    std::string got;
    char buf[128];
    while (got.size() < expect.size()) {
        long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, expect);
}

// The agent's threads named `prefix`… (the talk session's are "talk_send" and "talk_recv").
int threads_named(const std::string& prefix) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind(prefix, 0) == 0;
    }
    return n;
}

// Recording streams the sound server has open (every client's; this test's server is its own).
// This process's recording streams on the sound server. Other tests share the server and open
// and close their own streams meanwhile, so only ours are counted (by the process id and
// program name the sound library reports for its client).
int microphone_streams() {
    std::string out;
    int code = -1;
    if (!platform::run_capture({"pactl", "list", "source-outputs"}, &out, &code) || code != 0)
        return -1;
    const std::string pid =
        "application.process.id = \"" + std::to_string(platform::current_pid()) + "\"";
    const std::string binary = "application.process.binary = \"app_cleanup_test\"";
    int n = 0;
    size_t at = out.find("Source Output #");
    while (at != std::string::npos) {
        const size_t next = out.find("Source Output #", at + 1);
        const std::string block = out.substr(at, next == std::string::npos ? next : next - at);
        if (block.find(pid) != std::string::npos && block.find(binary) != std::string::npos) ++n;
        at = next;
    }
    return n;
}

std::atomic<bool> g_sigterm_cleanup_done{false};

// What the agent's termination handler does, except the end of the process: this test goes on.
void sigterm_handler() {
    shutdown_cleanup();
    g_sigterm_cleanup_done = true;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A talk session (the microphone open, sound going to a console on the talk port) and a player
// child are live when SIGTERM, about-to-quit, the loss of the connection and a second clean-up
// come at once from four threads: the clean-up runs its steps one run at a time, the talk
// session is stopped once, and no talk thread, no child and no microphone stream is left.
TEST_F(InsideLoop, RacingStopsLeaveNoThreadChildOrMicrophone) {
    const int mics_before = microphone_streams();
    if (mics_before < 0) GTEST_SKIP() << "no sound server (pactl)";
    std::string err;
    platform::TcpListener talk_console =
        platform::TcpListener::listen("127.0.0.1", voice::TALK_PORT, 2, true, &err);
    ASSERT_TRUE(talk_console.valid()) << err;
    platform::Process& player = start_as("ffplay");

    // A probe step, last: it shows whether two runs ever overlap, and holds each run long
    // enough for the racers to meet it.
    register_cleanup_steps(steps_context());
    std::atomic<int> active{0}, probe_runs{0};
    std::atomic<bool> overlapped{false};
    Cleanup::instance().add("race_probe", [&] {
        if (++active > 1) overlapped = true;
        ++probe_runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --active;
    });

    platform::TcpSocket control = accept_agent();
    ASSERT_TRUE(control.valid());
    ASSERT_TRUE(control.send_all(std::string("[CMD]__start_talk__\n")));
    platform::TcpSocket talk = talk_console.accept(30000, &err);
    ASSERT_TRUE(talk.valid()) << err;
    // The microphone is live: its sound arrives (the sound server may be slow to start a
    // stream on a loaded machine).
    talk.set_recv_timeout(30000);
    size_t heard = 0;
    char buf[4096];
    while (heard < 8192) {
        const long n = talk.recv_some(buf, sizeof buf);
        ASSERT_GT(n, 0) << "no sound from the agent's microphone";
        heard += static_cast<size_t>(n);
    }
    EXPECT_GT(microphone_streams(), mics_before);
    EXPECT_EQ(threads_named("talk_"), 2);
    const unsigned long runs_before = Cleanup::instance().runs();

    // From here on only EXPECTs: a failed ASSERT would leave stdout captured and its own
    // message with it.
    testing::internal::CaptureStdout();
    platform::on_termination_request(&sigterm_handler);
    int argc = 1;
    char name[] = "app_cleanup_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { shutdown_cleanup(); });

    std::atomic<bool> go{false};
    std::thread lost([&] {
        while (!go) std::this_thread::yield();
        control.close();  // the console goes away: the control thread cleans up
    });
    std::thread second([&] {
        while (!go) std::this_thread::yield();
        shutdown_cleanup();
    });
    std::thread term([&] {
        while (!go) std::this_thread::yield();
        ::kill(::getpid(), SIGTERM);
    });
    QTimer::singleShot(0, &app, [&] {
        go = true;
        QCoreApplication::quit();
    });
    app.exec();  // about-to-quit runs the clean-up here, on this (the GUI) thread
    lost.join();
    second.join();
    term.join();
    EXPECT_TRUE(noru::test::wait_until([] { return g_sigterm_cleanup_done.load(); },
                                       std::chrono::seconds(20)));

    // The talk console sees its connection end.
    long n = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        n = talk.recv_some(buf, sizeof buf);
    } while (n > 0 && std::chrono::steady_clock::now() < give_up);
    EXPECT_EQ(n, 0) << "the talk session still sends";
    EXPECT_TRUE(noru::test::wait_until([] { return threads_named("talk_") == 0; },
                                       std::chrono::seconds(5)));
    EXPECT_TRUE(noru::test::wait_until([&] { return !player.running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(noru::test::wait_until([&] { return microphone_streams() == mics_before; },
                                       std::chrono::seconds(5)));
    EXPECT_FALSE(overlapped) << "two runs of the clean-up overlapped";
    const unsigned long runs = Cleanup::instance().runs() - runs_before;
    EXPECT_GE(runs, 1u);
    EXPECT_LE(runs, 4u);
    EXPECT_EQ(static_cast<unsigned long>(probe_runs.load()), runs) << "a run skipped a step";
    const std::string text = testing::internal::GetCapturedStdout();
    // The failures above were printed into the capture: show them with what the agent said.
    if (HasFailure()) std::cout << text << std::flush;
    size_t stops = 0;
    for (size_t at = text.find("🛑 Đã tắt chế độ hội thoại");
         at != std::string::npos;
         at = text.find("🛑 Đã tắt chế độ hội thoại", at + 1))
        ++stops;
    EXPECT_EQ(stops, 1u) << text;
    Cleanup::instance().add("race_probe", [] {});
}

}  // namespace
}  // namespace noru::app
