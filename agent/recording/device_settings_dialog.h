#pragma once
// "Thiết bị âm thanh": the student picks the microphone and the loopback source that the
// recordings use, and the pair is saved.

#include <QDialog>
#include <QString>

class QComboBox;
class QPushButton;

namespace noru {

class DeviceSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DeviceSettingsDialog(const QString& ffmpeg_path, QWidget* parent = nullptr);

    // Lists the devices again; the first entry of each list is selected.
    void refresh();
    // Checks and saves the pair; closes as accepted when it was saved.
    void apply();

    QComboBox* mic_box() const { return mic_box_; }
    QComboBox* loop_box() const { return loop_box_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* apply_button() const { return apply_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    QString ffmpeg_path_;
    QComboBox* mic_box_ = nullptr;
    QComboBox* loop_box_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace noru
