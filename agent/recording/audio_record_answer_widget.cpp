#include "recording/audio_record_answer_widget.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>
#include <QPointer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "core/gui_thread.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/os_names.h"
#include "recording/audio_recorder.h"
#include "recording/device_detect.h"

namespace noru {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

const char* const kRecordIdleText = "● Ghi âm";
const char* const kRecordingText = "■ Dừng";
const char* const kPlayStoppedText = "▶ Nghe lại";
const char* const kPlayPausedText = "▶ Tiếp tục";
const char* const kPlayingText = "⏸ Tạm dừng";

QString button_style(const char* bg, const char* hover, const char* pressed,
                     const char* disabled = nullptr) {
    QString s = QString(
                    "QPushButton { color: white; font-weight: bold; border: none; "
                    "border-radius: 20px; padding: 6px 12px; background: %1; }"
                    " QPushButton:hover { background: %2; }"
                    " QPushButton:pressed { background: %3; }")
                    .arg(bg, hover, pressed);
    if (disabled) s += QString(" QPushButton:disabled { %1 }").arg(disabled);
    return s;
}

const QString& record_idle_style() {
    static const QString s = button_style("#d00000", "#289cf0", "#005cab");
    return s;
}
const QString& recording_style() {
    static const QString s = button_style("#0078d7", "#ff2020", "#a00000");
    return s;
}
const QString& play_idle_style() {
    static const QString s =
        button_style("#0078d7", "#289cf0", "#005cab", "background: #9bbfe8; color: #eaeaea;");
    return s;
}
const QString& playing_style() {
    static const QString s = button_style("#16a34a", "#22c55e", "#15803d");
    return s;
}

// Progress only: the wheel must not pretend to seek.
class ProgressSlider : public QSlider {
  public:
    using QSlider::QSlider;

  protected:
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

bool file_exists(const QString& p) {
    return !p.isEmpty() && QFileInfo(p).isFile();
}

std::string answer_ffmpeg_path() {
    if (auto env = pf::env_get("FFMPEG_PATH")) return *env;
    if (!pf::media_tools_bundled()) return "ffmpeg";
    return pf::path_join(pf::path_join("ffmpeg", "bin"), pf::program_file_name("ffmpeg"));
}

std::optional<std::string> present(const std::string& name) {
    std::string t = trim(name);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

QString format_mm_ss(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    return QString("%1:%2")
        .arg(seconds / 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

bool convert_answer_to_pcm(const std::string& ffmpeg_given, const std::string& path) {
    std::string ffmpeg = ffmpeg_given;
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(ffmpeg), ec)) {
        const std::string found = pf::find_in_path(ffmpeg.empty() ? "ffmpeg" : ffmpeg);
        ffmpeg = found.empty() ? "ffmpeg" : found;
    }
    const std::string tmp = path + ".tmp.wav";
    fs::remove(fs::u8path(tmp), ec);
    std::string err;
    const bool ok = ffmpeg_to_pcm_wav(ffmpeg, path, tmp, 44100, 1, 60000, "", &err);
    if (ok && usable_file(tmp, 1025) && pf::atomic_replace(tmp, path)) return true;
    fs::remove(fs::u8path(tmp), ec);
    return false;
}

namespace {

// A slider counts in int: a maximum of more than 24 days in milliseconds would wrap negative.
int slider_ms(qint64 ms) {
    return static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

AudioRecordAnswerWidget::AudioRecordAnswerWidget(int max_seconds, QWidget* parent)
    : QWidget(parent), max_seconds_(max_seconds > 0 ? max_seconds : 60) {
    assert_gui_thread("AudioRecordAnswerWidget");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    record_btn_ = new QPushButton(QString::fromUtf8(kRecordIdleText), this);
    record_btn_->setFixedWidth(120);
    record_btn_->setStyleSheet(record_idle_style());
    play_btn_ = new QPushButton(QString::fromUtf8(kPlayStoppedText), this);
    play_btn_->setFixedWidth(140);
    play_btn_->setStyleSheet(play_idle_style());
    play_btn_->setEnabled(false);
    slider_ = new ProgressSlider(Qt::Horizontal, this);
    slider_->setRange(0, slider_ms(qint64(max_seconds_) * 1000));
    slider_->setEnabled(false);
    time_label_ = new QLabel(this);
    time_label_->setMinimumWidth(120);
    show_time(0);
    row->addWidget(record_btn_);
    row->addWidget(play_btn_);
    row->addWidget(slider_, 1);
    row->addWidget(time_label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &AudioRecordAnswerWidget::tick);
    // The media back end is loaded here, with the first spoken-answer question.
    player_ = make_clip_player(this);
    if (player_) {
        player_->on_position = [this](int64_t pos) { slider_->setValue(slider_ms(pos)); };
        player_->on_duration = [this](int64_t d) {
            if (d > 0) slider_->setRange(0, slider_ms(d));
        };
        player_->on_state = [this](ClipPlayer::State s) { set_play_look(s); };
        player_->on_end = [this] { set_play_look(ClipPlayer::State::stopped); };
    }
    connect(record_btn_, &QPushButton::clicked, this, &AudioRecordAnswerWidget::on_record_clicked);
    connect(play_btn_, &QPushButton::clicked, this, &AudioRecordAnswerWidget::on_play_clicked);
}

// What the stop thread finds.
struct AudioRecordAnswerWidget::StopResult {
    bool failed = false;
    std::string error;    // why the stop failed
    std::string warning;  // the recorder's warning
    std::string output;   // the finished file, when it exists
};

// Shared by the widget and its stop thread: the thread posts its result to the GUI thread
// only while the widget is there (under the lock, so the widget's end waits for a post under
// way, and none follows it). `widget` is read on the GUI thread only.
struct AudioRecordAnswerWidget::StopShared {
    std::mutex m;
    bool alive = true;
    QPointer<AudioRecordAnswerWidget> widget;
};

namespace {
std::atomic<int> g_stops_in_flight{0};
}  // namespace

int AudioRecordAnswerWidget::stops_in_flight() {
    return g_stops_in_flight.load();
}

// A recording still running when the question goes away ends with it (its captures are
// stopped, nothing is kept): no one else would ever stop those ffmpeg processes. A stop still
// finishing goes on by itself: its file is completed, its result goes nowhere.
AudioRecordAnswerWidget::~AudioRecordAnswerWidget() {
    if (stop_shared_) {
        std::lock_guard<std::mutex> lk(stop_shared_->m);
        stop_shared_->alive = false;
    }
    stop_thread_.stop_within(0);
}

QJsonObject AudioRecordAnswerWidget::value() const {
    if (!file_exists(current_path_)) return {};
    return QJsonObject{{"path", current_path_}, {"duration_ms", current_duration_ms_}};
}

void AudioRecordAnswerWidget::show_time(qint64 elapsed_ms) {
    time_label_->setText(format_mm_ss(elapsed_ms / 1000) + " / " + format_mm_ss(max_seconds_));
}

void AudioRecordAnswerWidget::set_play_look(ClipPlayer::State state) {
    if (state == ClipPlayer::State::playing) {
        play_btn_->setText(QString::fromUtf8(kPlayingText));
        play_btn_->setStyleSheet(playing_style());
    } else {
        play_btn_->setText(QString::fromUtf8(
            state == ClipPlayer::State::paused ? kPlayPausedText : kPlayStoppedText));
        play_btn_->setStyleSheet(play_idle_style());
    }
    record_btn_->setEnabled(!stopping_);
}

void AudioRecordAnswerWidget::reset_display() {
    show_time(0);
    slider_->setValue(0);
    record_btn_->setText(QString::fromUtf8(kRecordIdleText));
    record_btn_->setStyleSheet(record_idle_style());
    play_btn_->setEnabled(file_exists(current_path_));
}

void AudioRecordAnswerWidget::on_record_clicked() {
    assert_gui_thread("AudioRecordAnswerWidget::record");
    if (stopping_) return;
    if (recording_)
        stop_recording();
    else
        start_recording();
}

void AudioRecordAnswerWidget::start_recording() {
    if (player_ && player_->state() == ClipPlayer::State::playing) player_->stop();
    set_play_look(ClipPlayer::State::stopped);

    const std::string name = "exam_rec_" + std::to_string(std::time(nullptr)) + ".wav";
    const std::string dir = pf::temp_dir();
    const std::string path = pf::path_join(dir, name);
    std::error_code ec;
    fs::remove(fs::u8path(path), ec);

    const SavedDevices saved = load_saved_devices();
    auto rec = std::make_unique<FFMpegAudioRecorder>(
        dir, answer_ffmpeg_path(), present(saved.mic_name), present(saved.spk_name), 44100, 2);
    if (rec->mic().empty()) {
        reset_display();
        out("[audio_record] Missing mic device. Open device settings and choose MIC.");
        return;
    }
    try {
        planned_path_ = rec->start(name);
    } catch (const std::exception& e) {
        reset_display();
        out(std::string("[audio_record] Cannot start ffmpeg record: ") + e.what());
        return;
    }
    recorder_ = std::move(rec);
    recording_ = true;
    current_path_.clear();
    current_duration_ms_ = 0;
    play_btn_->setEnabled(false);
    slider_->setRange(0, slider_ms(qint64(max_seconds_) * 1000));
    slider_->setEnabled(true);
    slider_->setValue(0);
    show_time(0);
    record_btn_->setText(QString::fromUtf8(kRecordingText));
    record_btn_->setStyleSheet(recording_style());
    started_.start();
    timer_->start();
}

void AudioRecordAnswerWidget::tick() {
    if (!recording_) return;
    const qint64 elapsed = started_.elapsed();
    if (elapsed >= qint64(max_seconds_) * 1000) {
        stop_recording();
        return;
    }
    show_time(elapsed);
    slider_->setValue(slider_ms(elapsed));
}

void AudioRecordAnswerWidget::stop_recording() {
    recording_ = false;
    timer_->stop();
    if (!recorder_) {
        reset_display();
        return;
    }
    // The captures' grace time, the mix and the conversion may take seconds: they run on a
    // thread of their own and the widget goes on when it reports.
    stopping_ = true;
    record_btn_->setEnabled(false);
    if (!stop_shared_) {
        stop_shared_ = std::make_shared<StopShared>();
        stop_shared_->widget = this;
    }
    stop_thread_.stop_within(0);  // an earlier one has reported already
    ++g_stops_in_flight;
    stop_thread_ = OwnedThread([rec = std::shared_ptr<FFMpegAudioRecorder>(std::move(recorder_)),
                                planned = planned_path_, shared = stop_shared_](StopSignal&) {
        // Not interruptible: a stop given up half-way would leave a half-mixed file.
        StopResult r;
        std::pair<std::string, std::string> result;
        try {
            result = rec->stop(5000);
        } catch (const std::exception& e) {
            r.failed = true;
            r.error = e.what();
        }
        if (!r.failed) {
            r.warning = result.second;
            const std::string output = result.first.empty() ? planned : result.first;
            if (file_exists(QString::fromStdString(output))) {
                std::string ffmpeg;
                try {
                    ffmpeg = rec->resolve_ffmpeg();
                } catch (const std::exception&) {
                    ffmpeg = rec->ffmpeg();
                }
                convert_answer_to_pcm(ffmpeg, output);
            }
            if (file_exists(QString::fromStdString(output))) r.output = output;
        }
        {
            std::lock_guard<std::mutex> lk(shared->m);
            if (shared->alive) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [shared, r] {
                        if (AudioRecordAnswerWidget* w = shared->widget) w->stop_finished(r);
                    },
                    Qt::QueuedConnection);
            }
        }
        --g_stops_in_flight;
    });
}

void AudioRecordAnswerWidget::stop_finished(const StopResult& r) {
    assert_gui_thread("AudioRecordAnswerWidget::stop_finished");
    stopping_ = false;
    record_btn_->setEnabled(true);
    if (r.failed) {
        reset_display();
        out("[audio_record] Cannot stop ffmpeg record: " + r.error);
        return;
    }
    if (!r.warning.empty()) out("[audio_record] ffmpeg stop warning: " + r.warning);
    if (r.output.empty()) {
        reset_display();
        out("[audio_record] No output file produced.");
        return;
    }
    const QString qout = QString::fromStdString(r.output);
    current_duration_ms_ = started_.elapsed();
    current_path_ = qout;
    if (player_) player_->set_source(QUrl::fromLocalFile(qout));
    record_btn_->setText(QString::fromUtf8(kRecordIdleText));
    record_btn_->setStyleSheet(record_idle_style());
    set_play_look(ClipPlayer::State::stopped);
    play_btn_->setEnabled(true);
    slider_->setEnabled(true);
    slider_->setValue(
        slider_ms(std::min<qint64>(current_duration_ms_, qint64(max_seconds_) * 1000)));
    show_time(current_duration_ms_);
    emit changed();
}

void AudioRecordAnswerWidget::on_play_clicked() {
    assert_gui_thread("AudioRecordAnswerWidget::play");
    if (!file_exists(current_path_) || !player_) return;
    if (player_->state() == ClipPlayer::State::playing)
        player_->pause();
    else
        player_->play();
}

}  // namespace noru
