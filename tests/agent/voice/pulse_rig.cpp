#include "pulse_rig.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace noru::test {

namespace {

std::atomic<int> g_rig_count{0};

bool pactl(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> a{"pactl"};
    a.insert(a.end(), args.begin(), args.end());
    int code = -1;
    return platform::run_capture(a, out, &code, 10000) && code == 0;
}

}  // namespace

Pcm sine(int hz, int rate, size_t n, int amp) {
    Pcm p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return p;
}

std::string to_bytes(const Pcm& p) {
    std::string b(p.size() * 2, '\0');
    for (size_t i = 0; i < p.size(); ++i) {
        const auto u = static_cast<uint16_t>(p[i]);
        b[2 * i] = static_cast<char>(u & 0xff);
        b[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return b;
}

Pcm from_bytes(const std::string& b) {
    Pcm p(b.size() / 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<int16_t>(static_cast<uint16_t>(
            static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8)));
    return p;
}

std::pair<size_t, size_t> loud_span(const Pcm& p, int level) {
    size_t first = p.size(), last = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (std::abs(static_cast<int>(p[i])) >= level) {
            if (first == p.size()) first = i;
            last = i + 1;
        }
    }
    if (first == p.size()) return {0, 0};
    return {first, last};
}

int dominant(const Pcm& p, int rate, const std::vector<int>& candidates) {
    int best = 0;
    double best_power = -1;
    for (int hz : candidates) {
        const double w = 2 * M_PI * hz / rate;
        const double c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (int16_t x : p) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

double silent_window_share(const Pcm& p, std::pair<size_t, size_t> span, int rate, int level,
                           int window_ms) {
    const size_t w = static_cast<size_t>(rate) * static_cast<size_t>(window_ms) / 1000;
    size_t windows = 0, silent = 0;
    for (size_t at = span.first; w > 0 && at + w <= span.second; at += w) {
        ++windows;
        bool loud = false;
        for (size_t k = at; k < at + w && !loud; ++k) loud = std::abs(int(p[k])) >= level;
        if (!loud) ++silent;
    }
    return windows ? static_cast<double>(silent) / static_cast<double>(windows) : 1.0;
}

PulseRig::PulseRig(int rate) : rate_(rate) {
    const std::string tag =
        std::to_string(::getpid()) + "_" + std::to_string(g_rig_count.fetch_add(1));
    spk_ = "noru_voice_spk_" + tag;
    mic_ = "noru_voice_mic_" + tag;
    for (const std::string& name : {spk_, mic_}) {
        std::string idx;
        if (!pactl({"load-module", "module-null-sink", "sink_name=" + name, "format=s16le",
                    "rate=" + std::to_string(rate), "channels=1"},
                   &idx)) {
            error_ = "pactl load-module module-null-sink failed (is the test run's PulseAudio up?)";
            return;
        }
        while (!idx.empty() && (idx.back() == '\n' || idx.back() == '\r')) idx.pop_back();
        modules_.push_back(idx);
    }
    for (const auto& kv : env()) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    ok_ = true;
}

PulseRig::~PulseRig() {
    stop_feeding();
    if (rec_) rec_->terminate_then_kill(1000);
    for (const auto& m : modules_) {
        std::string out;
        pactl({"unload-module", m}, &out);
    }
}

std::vector<std::pair<std::string, std::string>> PulseRig::env() const {
    return {{"PULSE_SINK", spk_}, {"PULSE_SOURCE", mic_ + ".monitor"}};
}

bool PulseRig::start_recording() {
    platform::ProcessOptions o;
    o.args = {"parec",
              "-d",
              spk_ + ".monitor",
              "--format=s16le",
              "--rate=" + std::to_string(rate_),
              "--channels=1",
              "--raw",
              "--latency-msec=5"};
    o.out = platform::Stdio::file(dir_.file("rec.raw"));
    o.err = platform::Stdio::null();
    rec_ = platform::Process::start(o);
    if (!rec_) return false;
    // Recording once the monitor's (silent) samples arrive; audio before that is not seen.
    return wait_until([&] { return !read_file(dir_.file("rec.raw")).empty(); },
                      std::chrono::seconds(5));
}

Pcm PulseRig::recorded() {
    return from_bytes(read_file(dir_.file("rec.raw")));
}

bool PulseRig::feed_microphone(const Pcm& pcm) {
    // A minute of the signal: longer than any test waits.
    std::string all;
    const std::string one = to_bytes(pcm);
    while (all.size() < static_cast<size_t>(rate_) * 2 * 60) all += one;
    write_file(dir_.file("mic.raw"), all);
    platform::ProcessOptions o;
    o.args = {"pacat",
              "-d",
              mic_,
              "--format=s16le",
              "--rate=" + std::to_string(rate_),
              "--channels=1",
              "--raw",
              "--latency-msec=10",
              dir_.file("mic.raw")};
    o.out = platform::Stdio::null();
    o.err = platform::Stdio::null();
    feed_ = platform::Process::start(o);
    return feed_ != nullptr;
}

void PulseRig::stop_feeding() {
    if (feed_) feed_->terminate_then_kill(1000);
    feed_.reset();
}

}  // namespace noru::test
