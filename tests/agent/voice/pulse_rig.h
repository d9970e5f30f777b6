#pragma once
// The PulseAudio side of the audio tests: a speaker sink and a microphone of their own on the
// test run's PulseAudio server (so that tests beside them cannot mix in), a recorder on the
// speaker's monitor and a player that feeds the microphone. The audio library of the process
// under test finds them as its defaults through PULSE_SINK / PULSE_SOURCE.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_util.h"

namespace noru::test {

using Pcm = std::vector<int16_t>;

// n samples of a sine of `hz` at `rate` with peak `amp`.
Pcm sine(int hz, int rate, size_t n, int amp);
std::string to_bytes(const Pcm& p);
Pcm from_bytes(const std::string& b);

// The index of the first and one past the last sample whose magnitude reaches `level`
// ({0, 0} when none does).
std::pair<size_t, size_t> loud_span(const Pcm& p, int level);
// The strongest frequency among `candidates` (Goertzel power over the span).
int dominant(const Pcm& p, int rate, const std::vector<int>& candidates);

// The share (0..1) of the whole `window_ms` windows between `span`'s ends in which no sample
// reaches `level`: how much of a stream that should play without a break played as silence.
double silent_window_share(const Pcm& p, std::pair<size_t, size_t> span, int rate, int level,
                           int window_ms = 10);

class PulseRig {
  public:
    // Makes the two sinks at `rate` (mono); ok() says whether the server took them.
    explicit PulseRig(int rate);
    ~PulseRig();
    bool ok() const { return ok_; }
    size_t rate() const { return static_cast<size_t>(rate_); }
    const std::string& error() const { return error_; }
    // Environment that points a process at the rig (also set in this process by the rig).
    std::vector<std::pair<std::string, std::string>> env() const;
    // The speaker's monitor, as a source name.
    std::string speaker_monitor() const { return spk_ + ".monitor"; }

    // Records the speaker's monitor from now on.
    bool start_recording();
    // What the monitor held so far (the recorder keeps going).
    Pcm recorded();
    // Plays `pcm` (at the rig's rate) into the microphone, looped until stop_feeding().
    bool feed_microphone(const Pcm& pcm);
    void stop_feeding();

  private:
    int rate_;
    bool ok_ = false;
    std::string error_;
    std::string spk_, mic_;
    std::vector<std::string> modules_;
    TempDir dir_;
    std::unique_ptr<platform::Process> rec_, feed_;
};

}  // namespace noru::test
