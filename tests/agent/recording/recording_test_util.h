#pragma once
// What the recording tests share: a folder of their own for the saved devices and the
// recordings, the ffmpeg stand-in under the name "ffmpeg", and a WAV header reader.

#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/core_fixtures.h"
#include "support/test_util.h"

namespace noru::test {

// The configuration, data and temporary folders all point into one fresh folder.
class RecordingHome {
  public:
    RecordingHome();
    const TempDir& dir() const { return home_; }

  private:
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path()};
    ScopedEnv xdg_config_{"XDG_CONFIG_HOME", home_.path()};
    ScopedEnv xdg_data_{"XDG_DATA_HOME", home_.path()};
    ScopedEnv local_appdata_{"LOCALAPPDATA", home_.path()};
    ScopedEnv tmpdir_{"TMPDIR", home_.path()};
    ScopedEnv temp_{"TEMP", home_.path()};
    ScopedEnv tmp_{"TMP", home_.path()};
};

// The stand-in (ffmpeg_standin.cpp) copied into a folder of its own as ffmpeg(.exe).
class FfmpegStandIn {
  public:
    FfmpegStandIn();
    const std::string& path() const { return path_; }
    // Each run's arguments (without the program), in order.
    std::vector<std::vector<std::string>> runs() const;
    // The process ids of the runs, in order.
    std::vector<long> pids() const;
    // How many "q" reached a capture.
    int q_count() const;
    void set(const std::string& var, const std::string& value);

  private:
    TempDir dir_;
    std::string path_;
    std::string log_;
    ScopedEnv log_env_;
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// The sources of the test run's PulseAudio server (tools/test_env.sh).
constexpr const char* kTone = "noru_tone";
constexpr const char* kMonitor = "noru_null.monitor";
// Stops the test (ASSERT) unless ffmpeg is installed and the server has both sources.
void require_audio();

struct WavInfo {
    bool ok = false;
    uint16_t format = 0;  // 1: PCM
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t data_bytes = 0;
    double seconds() const {
        return ok && rate && channels && bits
                   ? double(data_bytes) / (double(rate) * channels * bits / 8)
                   : 0;
    }
};
// The "fmt " and "data" chunks of a RIFF WAVE file.
WavInfo read_wav(const std::string& path);

}  // namespace noru::test
