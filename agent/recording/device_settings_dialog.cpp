#include "recording/device_settings_dialog.h"

#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "core/gui_thread.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/os_names.h"
#include "recording/device_detect.h"

namespace noru {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// `first`, then every other name of `all`, without repeats.
void fill(QComboBox* box, const std::vector<std::string>& first,
          const std::vector<std::string>& all) {
    box->clear();
    std::set<std::string> seen;
    for (const auto* list : {&first, &all})
        for (const std::string& n : *list)
            if (seen.insert(n).second) box->addItem(q(n));
    if (box->count() > 0) box->setCurrentIndex(0);
}

}  // namespace

DeviceSettingsDialog::DeviceSettingsDialog(const QString& ffmpeg_path, QWidget* parent)
    : QDialog(parent), ffmpeg_path_(ffmpeg_path) {
    assert_gui_thread("DeviceSettingsDialog");
    setWindowTitle(QString::fromUtf8("Thiết bị âm thanh"));
    auto* grid = new QGridLayout(this);
    mic_box_ = new QComboBox(this);
    loop_box_ = new QComboBox(this);
    grid->addWidget(new QLabel(QString::fromUtf8("Micro (MIC):"), this), 0, 0);
    grid->addWidget(mic_box_, 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Âm thanh máy (Loopback):"), this), 1, 0);
    grid->addWidget(loop_box_, 1, 1);
    auto* row = new QHBoxLayout;
    refresh_ = new QPushButton(QString::fromUtf8("Làm mới"), this);
    apply_ = new QPushButton(QString::fromUtf8("Áp dụng"), this);
    cancel_ = new QPushButton(QString::fromUtf8("Hủy"), this);
    // Enter must not apply a half-made choice.
    for (QPushButton* b : {refresh_, apply_, cancel_}) b->setAutoDefault(false);
    row->addWidget(refresh_);
    row->addStretch(1);
    row->addWidget(apply_);
    row->addWidget(cancel_);
    grid->addLayout(row, 2, 0, 1, 2);
    connect(refresh_, &QPushButton::clicked, this, &DeviceSettingsDialog::refresh);
    connect(apply_, &QPushButton::clicked, this, &DeviceSettingsDialog::apply);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    refresh();
}

void DeviceSettingsDialog::refresh() {
    assert_gui_thread("DeviceSettingsDialog::refresh");
    std::string ffmpeg = ffmpeg_path_.toStdString();
    if (!QFileInfo(ffmpeg_path_).isFile()) {
        const std::string found = platform::find_in_path("ffmpeg");
        if (!found.empty()) ffmpeg = found;
    }
    if (platform::media_tools_bundled() && !QFileInfo::exists(q(ffmpeg))) {
        QMessageBox::critical(this, QString::fromUtf8("Lỗi"),
                              QString::fromUtf8("Không tìm thấy ffmpeg để liệt kê thiết bị."));
        return;
    }
    AudioDeviceLists lists = list_audio_devices(ffmpeg);
    if (lists.all_audio.empty()) {
        std::set<std::string> seen;
        for (const auto* l : {&lists.mics, &lists.loops})
            for (const std::string& n : *l)
                if (seen.insert(n).second) lists.all_audio.push_back(n);
    }
    fill(mic_box_, lists.mics, lists.all_audio);
    fill(loop_box_, lists.loops, lists.all_audio);
}

void DeviceSettingsDialog::apply() {
    assert_gui_thread("DeviceSettingsDialog::apply");
    const std::string mic = trim(mic_box_->currentText().toStdString());
    const std::string spk = trim(loop_box_->currentText().toStdString());
    if (mic.empty() || spk.empty()) {
        QMessageBox::warning(this, QString::fromUtf8("Thiếu thông tin"),
                             QString::fromUtf8("Vui lòng chọn đủ MIC và Loopback."));
        return;
    }
    if (is_bad_video_name(mic)) {
        QMessageBox::warning(
            this, QString::fromUtf8("Sai thiết bị"),
            QString::fromUtf8("MIC '") + q(mic) +
                QString::fromUtf8("' có vẻ là thiết bị VIDEO. Chọn Microphone hợp lệ."));
        return;
    }
    if (is_bad_video_name(spk)) {
        QMessageBox::warning(this, QString::fromUtf8("Sai thiết bị"),
                             QString::fromUtf8("Loopback '") + q(spk) +
                                 QString::fromUtf8("' có vẻ không đúng. Trên Ubuntu hãy chọn "
                                                   "nguồn có đuôi '.monitor' (âm thanh máy)."));
        return;
    }
    std::string err;
    // Only a pair that was really written is reported as saved.
    if (!save_devices(mic, spk, &err)) {
        QMessageBox::critical(this, QString::fromUtf8("Lỗi"),
                              QString::fromUtf8("Không lưu được cấu hình: ") + q(err));
        return;
    }
    QMessageBox::information(this, QString::fromUtf8("Đã lưu"),
                             QString::fromUtf8("Đã lưu cấu hình thiết bị âm thanh."));
    accept();
}

}  // namespace noru
