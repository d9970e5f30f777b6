// voice_latency: how long a click takes from the console's socket to the agent's speaker,
// heard on the speaker sink's monitor, for talk (TCP, 16 kHz, 1024-frame buffers) and group
// voice (UDP "__T__" frames, 320-frame buffers, the 20 ms playback tick). Each path's baseline
// is the same click written straight to an output stream of the same format and buffer: the
// device buffers alone. The difference is what the agent's path adds.
//
// Needs a PulseAudio server (source tools/test_env.sh; start_test_services). Usage:
//   voice_latency [trials]      (default 10)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "pulse_rig.h"
#include "voice/group_voice.h"
#include "voice/pa_stream.h"
#include "voice/talk_mode.h"
#include "voice/voice_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using noru::voice::AudioStream;

// 100 ms of a loud 1 kHz tone after silence (an output that ran dry may drop the first
// milliseconds it is given; the start of what is heard is the measure).
std::string click(int rate) {
    return noru::test::to_bytes(
        noru::test::sine(1000, rate, static_cast<size_t>(rate / 50), 20000));
}

// Reads the monitor until a loud sample arrives; the time it was read, or nullopt after 2 s.
bool wait_click(AudioStream& mon, Clock::time_point* at) {
    std::vector<int16_t> buf(64);
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        mon.read(buf.data(), static_cast<unsigned long>(buf.size()));
        for (int16_t x : buf) {
            if (std::abs(static_cast<int>(x)) > 8000) {
                *at = Clock::now();
                return true;
            }
        }
    }
    return false;
}

// Reads away what the monitor holds until it has been quiet for 300 ms.
void settle(AudioStream& mon) {
    std::vector<int16_t> buf(64);
    auto quiet_since = Clock::now();
    while (Clock::now() - quiet_since < std::chrono::milliseconds(300)) {
        mon.read(buf.data(), static_cast<unsigned long>(buf.size()));
        for (int16_t x : buf)
            if (std::abs(static_cast<int>(x)) > 500) quiet_since = Clock::now();
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One path: `send` puts the click on its way and returns when it has; latency per trial, ms.
template <typename Send>
std::vector<double> trials(int n, AudioStream& mon, Send send) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        settle(mon);
        const auto t0 = Clock::now();
        send();
        Clock::time_point at;
        if (wait_click(mon, &at))
            ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    }
    return ms;
}

void report(const char* what, const std::vector<double>& path, const std::vector<double>& base) {
    const double p = median(path), b = median(base);
    std::printf(
        "%-12s path %7.1f ms  baseline %7.1f ms  added %7.1f ms  ratio %5.2f  (%zu/%zu "
        "trials)\n",
        what, p, b, p - b, b > 0 ? p / b : 0.0, path.size(), base.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    noru::test::PulseRig rig(16000);
    if (!rig.ok()) {
        std::printf("voice_latency: %s\n", rig.error().c_str());
        return 1;
    }
    // The agent's side and the listener both use the rig's speaker; the listener hears its monitor.
    ::setenv("PULSE_SOURCE", rig.speaker_monitor().c_str(), 1);
    noru::voice::AudioLibrary lib;
    AudioStream mon(AudioStream::Direction::input, 16000, 64);
    const std::string c = click(16000);

    // Talk: the console's side is a TCP peer on loopback.
    std::string err;
    auto console = noru::platform::TcpListener::listen("127.0.0.1", 0, 1, true, &err);
    noru::voice::TalkClient talk("127.0.0.1", console.port());
    talk.start();
    noru::platform::TcpSocket s = console.accept(5000, &err);
    if (!s.valid()) {
        std::printf("voice_latency: talk accept: %s\n", err.c_str());
        return 1;
    }
    const auto talk_ms = trials(n, mon, [&] { s.send_all(c); });
    talk.stop();
    std::vector<double> talk_base;
    {
        AudioStream out(AudioStream::Direction::output, 16000, noru::voice::TALK_FRAMES);
        talk_base = trials(n, mon, [&] { out.write(c.data(), c.size()); });
    }
    report("talk", talk_ms, talk_base);

    // Group voice: the voice server is a UDP peer on loopback; the click is one teacher frame
    // (played at half amplitude) per 20 ms.
    noru::platform::UdpSocket server = noru::platform::UdpSocket::open(&err);
    server.bind("127.0.0.1", 0, &err);
    noru::voice::start_group_voice_client("127.0.0.1", server.local_port());
    std::string agent_ip;
    uint16_t agent_port = 0;
    char buf[4096];
    while (server.recv_from(buf, sizeof buf, 10000, &agent_ip, &agent_port) <= 0) {
    }
    const auto group_ms = trials(n, mon, [&] {
        const std::string d = "__T__" + c.substr(0, noru::voice::GROUP_FRAME_BYTES);
        server.send_to(agent_ip, agent_port, d.data(), d.size());
    });
    noru::voice::stop_group_voice_client();
    std::vector<double> group_base;
    {
        AudioStream out(AudioStream::Direction::output, 16000, noru::voice::GROUP_FRAME_SAMPLES);
        const std::string frame =
            noru::voice::mix2(std::string(noru::voice::GROUP_FRAME_BYTES, '\0'),
                              c.substr(0, noru::voice::GROUP_FRAME_BYTES));
        group_base = trials(n, mon, [&] { out.write(frame.data(), frame.size()); });
    }
    report("group voice", group_ms, group_base);
    return 0;
}
