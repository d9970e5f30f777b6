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

constexpr int kSocketBuffer = 1000000;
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

void send_loop(StopSignal& stop, const Devices& d, const std::string& ip, uint16_t port) {
    std::vector<char> frame(GROUP_FRAME_BYTES);
    while (!stop.requested()) {
        try {
            d.in->read(frame.data(), GROUP_FRAME_SAMPLES);
        } catch (const std::exception&) {
            // Tried again, after a moment: a microphone that keeps failing must not spin.
            stop.wait_for_ms(5);
            continue;
        }
        d.sock->send_to(ip, port, frame.data(), frame.size());
    }
}

void recv_loop(StopSignal& stop, const Devices& d) {
    FrameQueue teacher, mix;
    std::vector<char> buf(GROUP_MAX_DATAGRAM);
    const std::string silence(GROUP_FRAME_BYTES, '\0');
    Clock::time_point next_play = Clock::now() + kTick;
    while (!stop.requested()) {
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
        stop.wait_for_ms(1);  // the receiver's polling pace
    }
}

void client_thread(StopSignal& stop, const std::string& ip, uint16_t port) {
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
    // Each waits at most for one 20 ms frame of the microphone or its 1 ms poll before it looks
    // at the stop again, so plain joins end them soon after the stop.
    std::thread sender([&] { send_loop(stop, d, ip, port); });
    std::thread receiver([&] { recv_loop(stop, d); });
    out("[GroupVoice] BẮT ĐẦU thoại nhóm tới " + ip + ":" + std::to_string(port));
    stop.wait();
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
    : ip_(std::move(server_ip)), port_(port) {}

// The thread's own destructor asks it to stop and detaches it: it holds its devices.
GroupVoiceClient::~GroupVoiceClient() = default;

void GroupVoiceClient::start() {
    if (thread_.started() || thread_.stop_requested()) return;
    thread_ =
        OwnedThread([ip = ip_, port = port_](StopSignal& stop) { client_thread(stop, ip, port); });
}

void GroupVoiceClient::stop() {
    thread_.request_stop();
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

bool end_group_voice_client(std::chrono::milliseconds limit) {
    std::shared_ptr<GroupVoiceClient> c;
    {
        Module& mod = module();
        std::lock_guard<std::mutex> lk(mod.m);
        c = std::move(mod.current);
    }
    if (!c) return true;
    c->stop();
    // Outside the lock: a new start need not wait for the old client's devices.
    return c->wait_ended(limit);
}

std::shared_ptr<GroupVoiceClient> current_group_voice_client() {
    Module& mod = module();
    std::lock_guard<std::mutex> lk(mod.m);
    return mod.current;
}

}  // namespace noru::voice
