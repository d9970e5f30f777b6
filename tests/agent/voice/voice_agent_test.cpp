// The whole agent with the console simulator's voice servers on loopback and sinks of the
// test's own on the test run's PulseAudio server: control-channel audio before and after a
// reconnect, talk and listen both ways, a talk server that refuses, and group voice through a
// server that echoes a mix.
//
// The agent runs in a PID namespace of its own (root), so that its clean-up's process sweep
// sees only its own children. It and the simulator use an address of this test process alone,
// so that the fixed talk and listen ports are free for it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_sim/line_process.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/process_tree.h"
#include "platform/system_info.h"
#include "pulse_rig.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;
using noru::test::Pcm;
using noru::test::PulseRig;

const char kLost[] = "💥 Mất kết nối với máy chủ. Lỗi: ";

std::string own_loopback() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(pid / 250 % 250) + ".11";
}

// The loud stretches of a recording: [first, end) runs separated by at least `gap` quiet
// samples.
std::vector<std::pair<size_t, size_t>> bursts(const Pcm& p, int level, size_t gap) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (std::abs(static_cast<int>(p[i])) < level) continue;
        if (!out.empty() && i - out.back().second < gap)
            out.back().second = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

// Whether the agent under `launcher` (unshare's process) has a file whose path contains
// `name` mapped: its /proc maps, read from outside the namespace.
bool agent_maps(noru::platform::Process& launcher, const std::string& name) {
    const auto table = noru::platform::list_processes(noru::platform::pf_cmdline);
    for (uint32_t pid : noru::platform::descendants_of(launcher.pid(), table)) {
        const std::string maps = noru::test::read_file("/proc/" + std::to_string(pid) + "/maps");
        if (maps.find("/bin/Norudesk") != std::string::npos)
            return maps.find(name) != std::string::npos;
    }
    ADD_FAILURE() << "no agent process below " << launcher.pid();
    return false;
}

class VoiceAgent : public testing::Test {
  protected:
    // Simulator voice servers on, and the rig at `rate`.
    void start(int rate, std::vector<std::string> voice_args) {
        auto d = noru::platform::env_get("DISPLAY");
        if (!d || d->empty()) GTEST_SKIP() << "needs an X server (DISPLAY)";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
        unshare_ = noru::platform::find_in_path("unshare");
        if (unshare_.empty()) GTEST_SKIP() << "no unshare";
        rig_ = std::make_unique<PulseRig>(rate);
        ASSERT_TRUE(rig_->ok()) << rig_->error();
        ASSERT_TRUE(rig_->start_recording());

        ip_ = own_loopback();
        std::vector<std::string> args{noru::test::bin_dir() + "/console_sim",
                                      "--bind",
                                      ip_,
                                      "--control-port",
                                      "0",
                                      "--no-discovery"};
        args.insert(args.end(), voice_args.begin(), voice_args.end());
        console_ = std::make_unique<LineProcess>(
            args, std::vector<std::pair<std::string, std::string>>{}, /*stdin_pipe=*/true);
        auto listen = console_->wait_prefix("LISTEN ", 10s);
        ASSERT_TRUE(listen) << console_->dump();
        const int port = std::stoi(listen->substr(listen->rfind(' ') + 1));

        const std::string home = dir_.file("home"), tmp = dir_.file("tmp");
        noru::platform::make_dirs(home + "/.config/NORU");
        noru::platform::make_dirs(tmp);
        nlohmann::ordered_json profile = {{"preferred_server", {{"ip", ip_}, {"port", port}}}};
        noru::test::write_file(home + "/.config/NORU/client_profile.json", profile.dump(2));
        std::vector<std::pair<std::string, std::string>> env{
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"TMPDIR", tmp},
            {"USERNAME", "hs_voice"},
            {"NORU_NO_MODAL_BOXES", "1"},
            {"QT_QPA_PLATFORM", "xcb"}};
        for (const auto& kv : rig_->env()) env.push_back(kv);
        agent_ = std::make_unique<LineProcess>(
            std::vector<std::string>{unshare_, "--pid", "--fork", "--mount-proc", "--kill-child",
                                     noru::test::bin_dir() + "/Norudesk"},
            env);
        ASSERT_TRUE(agent_->started()) << agent_->start_error();
        ASSERT_TRUE(console_->wait_prefix("PORTS 1 ", 30s)) << console_->dump() << agent_->dump();
    }

    std::string dump() { return console_->dump() + "\n----\n" + agent_->dump(); }

    // The recording once `n` loud stretches are in it, each followed by quiet.
    Pcm wait_bursts(size_t n, int level, size_t gap, std::chrono::milliseconds limit) {
        Pcm rec;
        noru::test::wait_until(
            [&] {
                rec = rig_->recorded();
                auto b = bursts(rec, level, gap);
                return b.size() >= n && rec.size() - b.back().second > gap;
            },
            limit);
        return rec;
    }

    // One loud stretch (a fifth of a second of quiet after it) of at least `min_len` samples
    // whose strongest frequency among `candidates` is `hz`.
    void expect_one_tone(int rate, size_t min_len, int hz, const std::vector<int>& candidates) {
        const size_t gap = static_cast<size_t>(rate) / 5;
        const Pcm rec = wait_bursts(1, 8000, gap, 10s);
        const auto b = bursts(rec, 8000, gap);
        ASSERT_EQ(b.size(), 1u) << dump();
        EXPECT_GE(b[0].second - b[0].first, min_len);
        EXPECT_EQ(noru::test::dominant(Pcm(rec.begin() + static_cast<long>(b[0].first),
                                           rec.begin() + static_cast<long>(b[0].second)),
                                       rate, candidates),
                  hz);
    }

    std::string unshare_, ip_;
    noru::test::TempDir dir_;
    std::unique_ptr<PulseRig> rig_;
    std::unique_ptr<LineProcess> console_;
    std::unique_ptr<LineProcess> agent_;
};

TEST_F(VoiceAgent, ControlChannelAudioPlaysBeforeAndAfterAReconnect) {
    ASSERT_NO_FATAL_FAILURE(start(44100, {}));
    if (IsSkipped()) return;
    EXPECT_TRUE(agent_->wait_prefix("✅ Audio output OK", 5s)) << dump();
    // Connected and idle, the agent has loaded no sound, HTTP or media library; the first [AUDIO]
    // data loads PortAudio.
    EXPECT_FALSE(agent_maps(*agent_->proc(), "libportaudio"));
    EXPECT_FALSE(agent_maps(*agent_->proc(), "libasound"));
    EXPECT_FALSE(agent_maps(*agent_->proc(), "libcurl"));
    EXPECT_FALSE(agent_maps(*agent_->proc(), "libQt5Multimedia"));
    console_->write_stdin("audio_tone 441 1000\n");
    Pcm rec = wait_bursts(1, 4000, 4410, 10s);
    EXPECT_TRUE(agent_maps(*agent_->proc(), "libportaudio"));
    auto b = bursts(rec, 4000, 4410);
    ASSERT_EQ(b.size(), 1u) << dump();
    EXPECT_GE(b[0].second - b[0].first, 960u);
    EXPECT_LE(b[0].second - b[0].first, 1000u);

    // The console drops the connection: the clean-up closes the output, the agent comes
    // back, and the output is there again.
    console_->write_stdin("close\n");
    ASSERT_TRUE(agent_->wait_prefix(kLost, 10s)) << dump();
    ASSERT_TRUE(console_->wait_prefix("PORTS 2 ", 15s)) << dump();
    console_->write_stdin("audio_tone 441 1000\n");
    rec = wait_bursts(2, 4000, 4410, 10s);
    b = bursts(rec, 4000, 4410);
    ASSERT_EQ(b.size(), 2u) << dump();
    EXPECT_GE(b[1].second - b[1].first, 960u);
    EXPECT_LE(b[1].second - b[1].first, 1000u);
}

TEST_F(VoiceAgent, TalkBothWaysWithTheSimulatorAndOneSessionPerConnection) {
    const std::string record = dir_.file("talk.raw");
    ASSERT_NO_FATAL_FAILURE(start(16000, {"--talk-port", "8989", "--talk-record", record}));
    if (IsSkipped()) return;
    ASSERT_TRUE(rig_->feed_microphone(noru::test::sine(440, 16000, 1600, 12000)));
    console_->write_stdin("cmd __start_talk__\n");
    ASSERT_TRUE(console_->wait_prefix("TALKCONN 1 ", 15s)) << dump();
    EXPECT_TRUE(agent_->wait_prefix("✅ Đã bật chế độ hội thoại", 5s)) << dump();
    console_->write_stdin("cmd __start_talk__\n");

    // Two seconds of the microphone reach the console as 16 kHz PCM.
    ASSERT_TRUE(console_->wait_line(
        [](const std::string& l) {
            return l.rfind("TALKBYTES 1 ", 0) == 0 && std::stol(l.substr(12)) >= 64000;
        },
        15s))
        << dump();
    const Pcm mic = noru::test::from_bytes(noru::test::read_file(record));
    ASSERT_GE(mic.size(), 32000u);
    const Pcm last(mic.end() - 16000, mic.end());
    EXPECT_EQ(noru::test::dominant(last, 16000, {440, 1000, 2000}), 440);
    EXPECT_GT(noru::test::loud_span(last, 8000).second, 0u);

    console_->write_stdin("talk_tone 1000 500\n");
    expect_one_tone(16000, 7900, 1000, {440, 1000, 2000});

    // The second start on this connection started nothing.
    EXPECT_FALSE(console_->wait_prefix("TALKCONN 2 ", 500ms));
    console_->write_stdin("cmd __stop_talk__\n");
    EXPECT_TRUE(console_->wait_prefix("TALKCLOSED 1 ", 10s)) << dump();
    EXPECT_TRUE(agent_->wait_prefix("🛑 Đã tắt chế độ hội thoại", 5s)) << dump();
}

TEST_F(VoiceAgent, TalkServerThatRefusesEndsTheControlConnectionAndTheAgentReconnects) {
    ASSERT_NO_FATAL_FAILURE(start(16000, {}));
    if (IsSkipped()) return;
    console_->write_stdin("cmd __start_talk__\n");
    EXPECT_TRUE(agent_->wait_prefix(kLost, 15s)) << dump();
    EXPECT_TRUE(console_->wait_prefix("CLOSED 1 ", 10s)) << dump();
    EXPECT_TRUE(console_->wait_prefix("PORTS 2 ", 15s)) << dump();
}

TEST_F(VoiceAgent, ListenPlaysTheSimulatorsPresentation) {
    ASSERT_NO_FATAL_FAILURE(start(44100, {"--listen-port", "8999"}));
    if (IsSkipped()) return;
    console_->write_stdin("cmd __start_listen__\n");
    ASSERT_TRUE(console_->wait_prefix("LISTENCONN 1 ", 15s)) << dump();
    ASSERT_TRUE(agent_->wait_prefix("🔊 Đang nghe trình diễn...", 10s)) << dump();
    console_->write_stdin("listen_tone 700 500\n");
    expect_one_tone(44100, 22000, 700, {441, 700, 1500});
}

TEST_F(VoiceAgent, GroupVoiceThroughAServerThatEchoesTheMix) {
    ASSERT_NO_FATAL_FAILURE(start(16000, {"--group-port", "0"}));
    if (IsSkipped()) return;
    auto gp = console_->wait_prefix("GROUPPORT ", 5s);
    ASSERT_TRUE(gp) << dump();
    const std::string port = gp->substr(gp->rfind(' ') + 1);
    ASSERT_TRUE(rig_->feed_microphone(noru::test::sine(440, 16000, 1600, 12000)));
    console_->write_stdin("cmd __group_voice__|start|" + ip_ + "|" + port + "|A|b\n");
    ASSERT_TRUE(console_->wait_prefix("GROUPMEMBER ", 15s)) << dump();
    ASSERT_TRUE(console_->wait_prefix("GROUPFRAMES ", 5s)) << dump();
    // The mix of one member is its own voice, played back at full amplitude.
    Pcm rec;
    ASSERT_TRUE(noru::test::wait_until(
        [&] {
            rec = rig_->recorded();
            return noru::test::loud_span(rec, 8000).second > 0;
        },
        10s))
        << dump();
    std::this_thread::sleep_for(500ms);
    rec = rig_->recorded();
    const Pcm tail(rec.end() - 8000, rec.end());
    EXPECT_EQ(noru::test::dominant(tail, 16000, {440, 1000, 2000}), 440);
    // The echo comes back at the pace the agent's frames leave: two seconds more of it play as
    // one span (the microphone's tone never stops).
    std::this_thread::sleep_for(2s);
    rec = rig_->recorded();
    const size_t from = std::max(noru::test::loud_span(rec, 8000).first, rec.size() - 32000);
    const double silent =
        noru::test::silent_window_share(rec, {from, rec.size() - 800}, 16000, 4000);
    std::printf("group voice through an echo: %.1f %% of 10 ms windows silent over %.2f s\n",
                100 * silent, static_cast<double>(rec.size() - 800 - from) / 16000);
    EXPECT_LE(silent, 0.05);

    console_->write_stdin("cmd __group_voice__|stop\n");
    EXPECT_TRUE(agent_->wait_prefix("[GroupVoice] DỪNG thoại nhóm", 5s)) << dump();
}

}  // namespace
