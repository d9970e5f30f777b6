#pragma once
// The main window's recording and playback: the record toggle (with the tray entry), playing
// the newest recording with mpv or ffplay, and saving a copy elsewhere.

#include <memory>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QString>

class QAction;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QWidget;

namespace noru {

class FFMpegAudioRecorder;
namespace platform {
class Process;
}

// "record-<host>-<yyyyMMdd>-<HHmmss>.wav": spaces of the host name as "_", "PC" when empty.
QString record_file_name(const QString& host, const QDateTime& local_time);

class RecordPlayback : public QObject {
    Q_OBJECT
  public:
    struct Parts {
        QWidget* window = nullptr;  // parent of the boxes and dialogs
        QToolButton* record = nullptr;
        QToolButton* play = nullptr;
        QToolButton* devices = nullptr;
        QAction* tray_toggle = nullptr;
        QSystemTrayIcon* tray = nullptr;
    };
    explicit RecordPlayback(const Parts& parts, QObject* parent = nullptr);
    ~RecordPlayback() override;

    void on_record_toggled(bool checked);
    void on_play_clicked();
    void on_save_clicked();
    // The device dialog, modal.
    void open_device_settings();
    // Closing the window: a running recording is stopped and saved, a player ended.
    void stop_all();

    bool recording() const { return recording_; }
    bool playing() const { return player_ != nullptr; }
    const QString& output_path() const { return output_path_; }
    const QString& last_played() const { return last_played_; }

  private:
    // Throws std::runtime_error with the user's text.
    void start_recording();
    void stop_recording();
    void set_record_unchecked();
    // The file to play or save: the one a running recording gives when stopped, else the
    // newest "*.wav" of the record folder; empty when there is none.
    QString pick_source();
    void start_playback(const QString& file);
    void stop_playback();
    void poll();
    void set_play_look(bool playing);
    void balloon(const QString& title, const QString& text, int icon, int ms);

    Parts p_;
    std::unique_ptr<FFMpegAudioRecorder> recorder_;
    bool busy_ = false;
    bool recording_ = false;
    QString output_path_;
    std::unique_ptr<platform::Process> player_;
    QString player_log_;
    QString last_played_;
    QTimer* poll_ = nullptr;
    // While recording: a capture that ends by itself stops the recording with its error.
    QTimer* watch_ = nullptr;
    void watch_captures();
};

}  // namespace noru
