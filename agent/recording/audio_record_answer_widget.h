#pragma once
// The answer widget of a spoken exam question: record up to a limit through the two-track
// recorder, listen to it again, record again. The finished file is plain PCM WAV so that the
// media player can always play it.

#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include "core/clip_player.h"
#include "core/stop.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace noru {

class FFMpegAudioRecorder;

// Minutes and seconds, two digits each at least; minutes are not carried into hours and
// negative values read 00:00.
QString format_mm_ss(qint64 seconds);

// Replaces `path` by a 16-bit PCM WAV (44 100 Hz, mono) made by ffmpeg, when the result is
// larger than 1024 bytes; otherwise leaves it. True when it was replaced.
bool convert_answer_to_pcm(const std::string& ffmpeg, const std::string& path);

class AudioRecordAnswerWidget : public QWidget {
    Q_OBJECT
  public:
    // max_seconds <= 0 means 60.
    explicit AudioRecordAnswerWidget(int max_seconds, QWidget* parent = nullptr);
    ~AudioRecordAnswerWidget() override;

    // {"path", "duration_ms"} of the current recording while its file exists; else {}.
    QJsonObject value() const;

    int max_seconds() const { return max_seconds_; }
    bool is_recording() const { return recording_; }
    // The stop runs (captures ending, the mix, the conversion) off the GUI thread; until it
    // has finished the record button is off and value() still names the previous recording.
    bool is_stopping() const { return stopping_; }
    // Stops still finishing in the whole process, including those of widgets already gone
    // (tests: their files are completed all the same).
    static int stops_in_flight();
    QPushButton* record_button() const { return record_btn_; }
    QPushButton* play_button() const { return play_btn_; }
    QSlider* slider() const { return slider_; }
    QLabel* time_label() const { return time_label_; }
    ClipPlayer* player() const { return player_.get(); }  // none: no media back end

  signals:
    // After each successful recording.
    void changed();

  private:
    void on_record_clicked();
    void on_play_clicked();
    void start_recording();
    void stop_recording();
    void tick();
    struct StopResult;
    struct StopShared;
    // On the GUI thread, when the stop thread has finished.
    void stop_finished(const StopResult& r);
    // Idle buttons and a zero label, after a recording that did not start or gave no file.
    void reset_display();
    void show_time(qint64 elapsed_ms);
    void set_play_look(ClipPlayer::State state);

    int max_seconds_;
    QString current_path_;
    qint64 current_duration_ms_ = 0;

    bool recording_ = false;
    bool stopping_ = false;
    std::unique_ptr<FFMpegAudioRecorder> recorder_;
    std::shared_ptr<StopShared> stop_shared_;
    OwnedThread stop_thread_;
    QElapsedTimer started_;
    std::string planned_path_;

    QPushButton* record_btn_ = nullptr;
    QPushButton* play_btn_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_label_ = nullptr;
    QTimer* timer_ = nullptr;
    std::unique_ptr<ClipPlayer> player_;
};

}  // namespace noru
