#pragma once
// FFMpegAudioRecorder: the microphone and the computer's own sound as two ffmpeg captures
// into FLAC tracks, mixed offline into one 16-bit PCM WAV when the recording stops.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/spared_processes.h"
#include "platform/process.h"

namespace noru {

// "dshow" on Windows, "pulse" elsewhere.
std::string default_backend();

// The capture input arguments of `backend` (trimmed, lower-cased) for device `device`;
// throws std::runtime_error for a backend it does not know.
std::vector<std::string> capture_input_args(const std::string& backend, const std::string& device);

// "record-YYYYMMDD-HHMMSS.wav" in local time.
std::string timestamped_record_name(const std::string& prefix);

// A file of at least `min_bytes` bytes.
bool usable_file(const std::string& path, unsigned long long min_bytes);

// Converts `input` to 16-bit little-endian PCM WAV at `rate` Hz with `channels` channels
// into `output` (replaced), with ffmpeg's diagnostics into `log_path` (null device when
// empty); killed after timeout_ms. True when ffmpeg ended with status 0 in time; `err` says
// why not.
bool ffmpeg_to_pcm_wav(const std::string& ffmpeg, const std::string& input,
                       const std::string& output, int rate, int channels, int timeout_ms,
                       const std::string& log_path, std::string* err);

class FFMpegAudioRecorder {
  public:
    FFMpegAudioRecorder(std::string out_dir = "recordings", std::string ffmpeg_path = "ffmpeg",
                        std::optional<std::string> mic_device = std::nullopt,
                        std::optional<std::string> speaker_loopback_device = std::nullopt,
                        int samplerate = 44100, int channels = 2,
                        std::string backend = default_backend());
    // Ends captures still running (no mix): a recorder dropped without stop leaves no child.
    ~FFMpegAudioRecorder();
    FFMpegAudioRecorder(const FFMpegAudioRecorder&) = delete;
    FFMpegAudioRecorder& operator=(const FFMpegAudioRecorder&) = delete;

    // Starts the captures and returns the final path; throws std::runtime_error (with the
    // user's text) when ffmpeg is missing, the microphone is unset or the backend unknown,
    // and then nothing runs.
    std::string start(const std::string& filename = std::string());
    // Stops the captures (each: "q", then terminate after timeout_ms, kill 5 s later) and
    // mixes. (final path, error text); the error is empty on success.
    std::pair<std::string, std::string> stop(int timeout_ms = 15000);

    // The configured path when it names a file, else the name on the search path; throws.
    std::string resolve_ffmpeg() const;

    const std::string& mic() const { return mic_; }
    const std::string& ffmpeg() const { return ffmpeg_; }
    const std::string& out_dir() const { return out_dir_; }
    const std::string& backend() const { return backend_; }
    bool running() const { return mic_proc_ != nullptr || spk_proc_ != nullptr; }
    // A capture ended by itself while recording (killed, its device gone): the microphone's,
    // or the loopback's once it had written a usable track (one that never opened is the
    // microphone-alone case, no fault).
    bool capture_died();

    // The two capture command lines and the mix, as start and stop run them.
    std::vector<std::string> mic_command(const std::string& ffmpeg, const std::string& track) const;
    std::vector<std::string> loopback_command(const std::string& ffmpeg,
                                              const std::string& track) const;
    std::vector<std::string> mix_command(const std::string& ffmpeg, const std::string& spk_track,
                                         const std::string& mic_track,
                                         const std::string& final_path) const;
    // The mix's filter graph.
    std::string mix_graph() const;

    static constexpr unsigned long long kMinTrackBytes = 2048;
    static constexpr int kMixTimeoutMs = 120000;

  private:
    std::pair<std::string, std::string> mix();
    void gentle_stop(std::unique_ptr<platform::Process>& p, int timeout_ms);

    std::string out_dir_;
    std::string ffmpeg_;
    std::string mic_;
    std::string spk_;
    int samplerate_;
    int channels_;
    std::string backend_;

    std::string resolved_ffmpeg_;
    std::string final_path_;
    std::string mic_track_;
    std::string spk_track_;
    std::unique_ptr<platform::Process> mic_proc_;
    std::unique_ptr<platform::Process> spk_proc_;
    // The by-name media sweeps leave the captures to this recorder.
    std::unique_ptr<SparedProcess> mic_spared_;
    std::unique_ptr<SparedProcess> spk_spared_;
};

// stop's error when a capture ended by itself: what was recorded is kept in the final file.
inline constexpr const char* kCaptureDied =
    "Ghi âm bị gián đoạn: ffmpeg đã dừng trước khi bấm dừng. Xem ffmpeg_last.log.";

}  // namespace noru
