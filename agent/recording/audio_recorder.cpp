#include "recording/audio_recorder.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/text.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

bool is_regular(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(fs::u8path(p), ec);
}

void remove_quietly(const std::string& p) {
    std::error_code ec;
    fs::remove(fs::u8path(p), ec);
}

// Drops one trailing ".wav" in any case.
std::string stem_of(const std::string& name) {
    if (name.size() >= 4 && lower_ascii(name.substr(name.size() - 4)) == ".wav")
        return name.substr(0, name.size() - 4);
    return name;
}

pf::ProcessOptions ffmpeg_options(std::vector<std::string> args, pf::Stdio err) {
    pf::ProcessOptions o;
    o.args = std::move(args);
    o.in = pf::Stdio::null();
    o.out = pf::Stdio::null();
    o.err = std::move(err);
    // A capture must not share the console group of the agent (Ctrl+C/Break go to it).
    o.new_process_group = pf::capture_children_need_own_group();
    return o;
}

}  // namespace

std::string default_backend() {
    return pf::ffmpeg_audio_input_format();
}

std::vector<std::string> capture_input_args(const std::string& backend, const std::string& device) {
    const std::string b = lower_ascii(trim(backend));
    if (b == "dshow")
        return {"-f",   "dshow", "-rtbufsize",     "256M", "-thread_queue_size",
                "8192", "-i",    "audio=" + device};
    if (b == "wasapi")
        return {"-f", "wasapi", "-thread_queue_size", "8192", "-i", "audio=" + device};
    if (b == "pulse") return {"-f", "pulse", "-thread_queue_size", "8192", "-i", device};
    throw std::runtime_error("backend '" + b + "' không hỗ trợ.");
}

std::string timestamped_record_name(const std::string& prefix) {
    // The thread-safe local time: recordings are named on the recorder's own threads.
    const std::tm t = platform::local_time(std::time(nullptr));
    char buf[32] = {};
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &t);
    return prefix + buf + ".wav";
}

bool usable_file(const std::string& path, unsigned long long min_bytes) {
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    if (!fs::is_regular_file(p, ec)) return false;
    const auto size = fs::file_size(p, ec);
    return !ec && size >= min_bytes;
}

bool ffmpeg_to_pcm_wav(const std::string& ffmpeg, const std::string& input,
                       const std::string& output, int rate, int channels, int timeout_ms,
                       const std::string& log_path, std::string* err) {
    auto opts =
        ffmpeg_options({ffmpeg, "-hide_banner", "-y", "-i", input, "-c:a", "pcm_s16le", "-ar",
                        std::to_string(rate), "-ac", std::to_string(channels), output},
                       log_path.empty() ? pf::Stdio::null() : pf::Stdio::file(log_path));
    auto p = pf::Process::start(opts, err);
    if (!p) return false;
    int code = 0;
    if (!p->wait_for(timeout_ms, &code)) {
        p->kill();
        p->wait_for(5000);
        if (err) *err = "ffmpeg did not finish within " + std::to_string(timeout_ms / 1000) + " s";
        return false;
    }
    if (code != 0) {
        if (err) *err = "ffmpeg exit status " + std::to_string(code);
        return false;
    }
    return true;
}

FFMpegAudioRecorder::FFMpegAudioRecorder(std::string out_dir, std::string ffmpeg_path,
                                         std::optional<std::string> mic_device,
                                         std::optional<std::string> speaker_loopback_device,
                                         int samplerate, int channels, std::string backend)
    : out_dir_(std::move(out_dir)),
      ffmpeg_(std::move(ffmpeg_path)),
      mic_(mic_device.value_or(std::string())),
      spk_(speaker_loopback_device.value_or(std::string())),
      samplerate_(samplerate),
      channels_(channels),
      backend_(lower_ascii(trim(backend))) {}

FFMpegAudioRecorder::~FFMpegAudioRecorder() {
    for (auto* p : {&mic_proc_, &spk_proc_})
        if (*p && (*p)->running()) (*p)->terminate_then_kill(2000);
}

std::string FFMpegAudioRecorder::resolve_ffmpeg() const {
    if (is_regular(ffmpeg_)) return ffmpeg_;
    std::string found = pf::find_in_path(ffmpeg_.empty() ? "ffmpeg" : ffmpeg_);
    if (!found.empty()) return found;
    throw std::runtime_error("Không tìm thấy ffmpeg tại '" + ffmpeg_ +
                             "' và cũng không có trong PATH.");
}

std::vector<std::string> FFMpegAudioRecorder::mic_command(const std::string& ffmpeg,
                                                          const std::string& track) const {
    if (mic_.empty()) throw std::runtime_error("Thiếu tên thiết bị mic_device.");
    std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-y"};
    for (auto& a : capture_input_args(backend_, mic_)) cmd.push_back(a);
    cmd.insert(cmd.end(), {"-ar", std::to_string(samplerate_), "-ac", "1", "-c:a", "flac", track});
    return cmd;
}

std::vector<std::string> FFMpegAudioRecorder::loopback_command(const std::string& ffmpeg,
                                                               const std::string& track) const {
    std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-y"};
    for (auto& a : capture_input_args(backend_, spk_)) cmd.push_back(a);
    cmd.insert(cmd.end(), {"-ar", std::to_string(samplerate_), "-ac", std::to_string(channels_),
                           "-c:a", "flac", track});
    return cmd;
}

std::string FFMpegAudioRecorder::mix_graph() const {
    const std::string sr = std::to_string(samplerate_);
    return "[0:a]asetpts=N/SR/TB,aresample=" + sr + "[a0];[1:a]asetpts=N/SR/TB,aresample=" + sr +
           "[a1];[a0][a1]amix=inputs=2:duration=longest:dropout_transition=0[m]";
}

std::vector<std::string> FFMpegAudioRecorder::mix_command(const std::string& ffmpeg,
                                                          const std::string& spk_track,
                                                          const std::string& mic_track,
                                                          const std::string& final_path) const {
    return {ffmpeg,
            "-hide_banner",
            "-y",
            "-i",
            spk_track,
            "-i",
            mic_track,
            "-filter_complex",
            mix_graph(),
            "-map",
            "[m]",
            "-ar",
            std::to_string(samplerate_),
            "-ac",
            std::to_string(channels_),
            "-c:a",
            "pcm_s16le",
            final_path};
}

std::string FFMpegAudioRecorder::start(const std::string& filename) {
    pf::make_dirs(out_dir_);
    const std::string name = filename.empty() ? timestamped_record_name("record-") : filename;
    const std::string final_path = pf::path_join(out_dir_, name);
    const std::string stem = pf::path_join(out_dir_, stem_of(name));
    const std::string mic_track = stem + ".mic.flac";
    const std::string spk_track = stem + ".spk.flac";

    // Everything that can fail is decided before a process starts.
    const std::string ffmpeg = resolve_ffmpeg();
    auto mic_cmd = mic_command(ffmpeg, mic_track);
    std::vector<std::string> spk_cmd;
    if (!spk_.empty()) spk_cmd = loopback_command(ffmpeg, spk_track);

    const std::string log_path = pf::path_join(out_dir_, "ffmpeg_last.log");
    { std::ofstream truncate(fs::u8path(log_path), std::ios::binary | std::ios::trunc); }

    // Both captures append to the one log, so neither cuts off what the other wrote.
    auto mic_opts = ffmpeg_options(std::move(mic_cmd), pf::Stdio::append_file(log_path));
    mic_opts.in = pf::Stdio::pipe();
    std::string err;
    auto mic_proc = pf::Process::start(mic_opts, &err);
    if (!mic_proc) throw std::runtime_error(err);
    std::unique_ptr<pf::Process> spk_proc;
    if (!spk_cmd.empty()) {
        auto spk_opts = ffmpeg_options(std::move(spk_cmd), pf::Stdio::append_file(log_path));
        spk_opts.in = pf::Stdio::pipe();
        // A loopback that cannot start shows at stop as a missing track, as one that fails.
        spk_proc = pf::Process::start(spk_opts, &err);
    }
    resolved_ffmpeg_ = ffmpeg;
    final_path_ = final_path;
    mic_track_ = mic_track;
    spk_track_ = spk_track;
    mic_spared_ = std::make_unique<SparedProcess>(mic_proc->pid());
    if (spk_proc) spk_spared_ = std::make_unique<SparedProcess>(spk_proc->pid());
    mic_proc_ = std::move(mic_proc);
    spk_proc_ = std::move(spk_proc);
    return final_path_;
}

bool FFMpegAudioRecorder::capture_died() {
    if (mic_proc_ && !mic_proc_->running()) return true;
    return spk_proc_ && !spk_proc_->running() && usable_file(spk_track_, kMinTrackBytes);
}

void FFMpegAudioRecorder::gentle_stop(std::unique_ptr<pf::Process>& p, int timeout_ms) {
    if (!p || !p->running()) return;
    p->write_stdin("q");
    if (p->wait_for(timeout_ms)) return;
    p->terminate();
    if (p->wait_for(5000)) return;
    p->kill();
    p->wait_for(5000);
}

std::pair<std::string, std::string> FFMpegAudioRecorder::stop(int timeout_ms) {
    // Judged before the stop itself ends them: a track cut short must not read as saved.
    const bool died = capture_died();
    gentle_stop(mic_proc_, timeout_ms);
    gentle_stop(spk_proc_, timeout_ms);
    mic_proc_.reset();
    spk_proc_.reset();
    mic_spared_.reset();
    spk_spared_.reset();
    if (final_path_.empty()) return {final_path_, "Không khởi động được bộ ghi âm."};
    auto result = mix();
    if (died && result.second.empty()) result.second = kCaptureDied;
    return result;
}

std::pair<std::string, std::string> FFMpegAudioRecorder::mix() {
    if (!usable_file(mic_track_, kMinTrackBytes))
        return {final_path_, "MIC file lỗi hoặc quá nhỏ. Xem ffmpeg_last.log."};
    const std::string mix_log = pf::path_join(out_dir_, "ffmpeg_mix.log");
    const bool with_loopback = usable_file(spk_track_, kMinTrackBytes);
    remove_quietly(final_path_);
    std::string err;
    bool ran;
    if (with_loopback) {
        auto opts =
            ffmpeg_options(mix_command(resolved_ffmpeg_, spk_track_, mic_track_, final_path_),
                           pf::Stdio::file(mix_log));
        auto p = pf::Process::start(opts, &err);
        ran = p != nullptr;
        if (p && !p->wait_for(kMixTimeoutMs)) {
            p->terminate_then_kill(5000);
            err = "timed out after " + std::to_string(kMixTimeoutMs / 1000) + " s";
            ran = false;
        }
    } else {
        // The microphone alone still becomes a real PCM WAV, never FLAC under a ".wav" name.
        ran = ffmpeg_to_pcm_wav(resolved_ffmpeg_, mic_track_, final_path_, samplerate_, channels_,
                                kMixTimeoutMs, mix_log, &err) ||
              // a non-zero status is judged by the file it left, as for the mix
              err.rfind("ffmpeg exit status", 0) == 0;
    }
    if (!ran) return {final_path_, "Mix offline lỗi: " + err + ". Xem ffmpeg_mix.log."};
    if (!usable_file(final_path_, kMinTrackBytes))
        return {final_path_, "Mix offline xong nhưng file cuối lỗi/nhỏ. Xem ffmpeg_mix.log."};
    remove_quietly(mic_track_);
    remove_quietly(spk_track_);
    return {final_path_, {}};
}

}  // namespace noru
