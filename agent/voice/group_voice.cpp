#include "voice/group_voice.h"

#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/net.h"
#include "voice/pa_stream.h"
#include "voice/voice_frames.h"

namespace noru::voice {

namespace {

using Clock = std::chrono::steady_clock;
using Flag = std::shared_ptr<std::atomic<bool>>;

constexpr int kSocketBuffer = 1000000;
constexpr std::chrono::milliseconds kStopCheck(200);
constexpr std::chrono::microseconds kTick(1000000LL * GROUP_FRAME_SAMPLES / GROUP_RATE);
constexpr int kDrainLimit = 201;
// PulseAudio buffers of two frames: with the start-up setting (200 ms, for the players) the
// microphone hands over ten frames at a time and a paced stream plays with gaps.
constexpr int kPulseLatencyMs = 40;

struct Devices {
    AudioStream* in = nullptr;
    AudioStream* out = nullptr;
    platform::UdpSocket* sock = nullptr;
};

void send_loop(const Flag& running, const Devices& d, const std::string& ip, uint16_t port) {
    std::vector<char> frame(GROUP_FRAME_BYTES);
    while (*running) {
        try {
            d.in->read(frame.data(), GROUP_FRAME_SAMPLES);
        } catch (const std::exception&) {
            // Tried again, after a moment: a microphone that keeps failing must not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        d.sock->send_to(ip, port, frame.data(), frame.size());
    }
}

void recv_loop(const Flag& running, const Devices& d) {
    FrameQueue teacher, mix;
    std::vector<char> buf(GROUP_MAX_DATAGRAM);
    const std::string silence(GROUP_FRAME_BYTES, '\0');
    Clock::time_point next_play = Clock::now() + kTick;
    while (*running) {
        for (int i = 0; i < kDrainLimit; ++i) {
            const long n = d.sock->recv_from(buf.data(), buf.size(), 0);
            if (n <= 0) break;
            std::string payload;
            switch (sort_datagram(buf.data(), static_cast<size_t>(n), &payload)) {
                case DatagramKind::teacher:
                    teacher.push(std::move(payload));
                    break;
                case DatagramKind::mix:
                    mix.push(std::move(payload));
                    break;
                case DatagramKind::other:
                    break;
            }
        }
        if (Clock::now() >= next_play) {
            std::string m;
            if (!mix.pop(&m)) m = silence;
            std::string t;
            const std::string frame = teacher.pop(&t) ? mix2(m, t) : m;
            try {
                d.out->write(frame.data(), frame.size());
            } catch (const std::exception&) {
            }
            next_play += kTick;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void client_thread(const Flag& running, const std::string& ip, uint16_t port) {
    std::string err;
    platform::UdpSocket sock = platform::UdpSocket::open(&err);
    if (!sock.valid() || !sock.set_buffer_sizes(kSocketBuffer, &err) ||
        !sock.bind("0.0.0.0", 0, &err)) {
        out("GroupVoice: tạo socket lỗi: " + err);
        return;
    }
    std::unique_ptr<AudioLibrary> lib;
    try {
        lib = std::make_unique<AudioLibrary>();
    } catch (const std::exception& e) {
        out(std::string("GroupVoice: Pa_Initialize: ") + e.what());
        return;
    }
    std::unique_ptr<AudioStream> in, outs;
    try {
        in = std::make_unique<AudioStream>(AudioStream::Direction::input, GROUP_RATE,
                                           GROUP_FRAME_SAMPLES, kPulseLatencyMs);
    } catch (const std::exception& e) {
        out(std::string("GroupVoice: mở MIC lỗi: ") + e.what());
        return;
    }
    try {
        outs = std::make_unique<AudioStream>(AudioStream::Direction::output, GROUP_RATE,
                                             GROUP_FRAME_SAMPLES, kPulseLatencyMs);
    } catch (const std::exception& e) {
        out(std::string("GroupVoice: mở LOA lỗi: ") + e.what());
        return;
    }
    const Devices d{in.get(), outs.get(), &sock};
    // Each waits at most for one 20 ms frame of the microphone or a 1 ms sleep before it looks
    // at the flag again, so plain joins end them soon after the stop.
    std::thread sender([&] { send_loop(running, d, ip, port); });
    std::thread receiver([&] { recv_loop(running, d); });
    out("[GroupVoice] BẮT ĐẦU thoại nhóm tới " + ip + ":" + std::to_string(port));
    while (*running) std::this_thread::sleep_for(kStopCheck);
    out("[GroupVoice] DỪNG thoại nhóm");
    // The helpers use the streams and the socket: they end before those are closed.
    sender.join();
    receiver.join();
    in->close();
    outs->close();
    lib->terminate();
    sock.close();
}

struct Module {
    std::mutex m;
    std::shared_ptr<GroupVoiceClient> current;
};

Module& module() {
    static Module mod;
    return mod;
}

}  // namespace

GroupVoiceClient::GroupVoiceClient(std::string server_ip, uint16_t port)
    : ip_(std::move(server_ip)), port_(port), running_(std::make_shared<std::atomic<bool>>(true)) {}

GroupVoiceClient::~GroupVoiceClient() {
    stop();
}

void GroupVoiceClient::start() {
    thread_ = VoiceThread([r = running_, ip = ip_, port = port_] { client_thread(r, ip, port); });
}

void GroupVoiceClient::stop() {
    *running_ = false;
}

void start_group_voice_client(const std::string& server_ip, uint16_t port) {
    Module& mod = module();
    std::lock_guard<std::mutex> lk(mod.m);
    if (mod.current) mod.current->stop();
    mod.current = std::make_shared<GroupVoiceClient>(server_ip, port);
    mod.current->start();
}

void stop_group_voice_client() {
    Module& mod = module();
    std::lock_guard<std::mutex> lk(mod.m);
    if (mod.current) mod.current->stop();
    mod.current.reset();
}

std::shared_ptr<GroupVoiceClient> current_group_voice_client() {
    Module& mod = module();
    std::lock_guard<std::mutex> lk(mod.m);
    return mod.current;
}

}  // namespace noru::voice
