#include "window/record_playback.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include "core/gui_thread.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/os_names.h"
#include "recording/audio_recorder.h"
#include "recording/device_detect.h"
#include "recording/device_settings_dialog.h"

namespace noru {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

const char* const kTrayStart = "⏺ Bắt đầu ghi âm";
const char* const kTrayStop = "⏹ Dừng ghi âm";
const char* const kBoxRecordError = "Lỗi ghi âm";
const char* const kPlayError = "Lỗi phát";

QString u8(const char* s) {
    return QString::fromUtf8(s);
}
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(fs::u8path(p), ec);
}

// Windows: the bundled copy, else the search path, else the bundled path (which then names
// what is missing). Elsewhere the search path, else the bare name.
std::string find_tool(const char* name) {
    if (!pf::media_tools_bundled()) {
        const std::string found = pf::find_in_path(name);
        return found.empty() ? name : found;
    }
    std::string bundled = pf::path_join(
        pf::path_join(pf::path_join(resource_dir(), "ffmpeg"), "bin"), pf::program_file_name(name));
    if (is_file(bundled)) return bundled;
    const std::string found = pf::find_in_path(name);
    return found.empty() ? bundled : found;
}

std::optional<std::string> usable_device(const std::string& name) {
    const std::string low = lower_ascii(name);
    if (name.empty() || low.find("screen-capture-recorder") != std::string::npos ||
        low.find(" video") != std::string::npos || low.find("camera") != std::string::npos)
        return std::nullopt;
    return name;
}

std::optional<std::string> non_empty(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

QString record_file_name(const QString& host, const QDateTime& local_time) {
    QString h = host;
    h.replace(' ', '_');
    if (h.isEmpty()) h = "PC";
    return "record-" + h + "-" + local_time.toString("yyyyMMdd-HHmmss") + ".wav";
}

RecordPlayback::RecordPlayback(const Parts& parts, QObject* parent) : QObject(parent), p_(parts) {
    poll_ = new QTimer(this);
    poll_->setInterval(500);
    connect(poll_, &QTimer::timeout, this, &RecordPlayback::poll);
    watch_ = new QTimer(this);
    watch_->setInterval(500);
    connect(watch_, &QTimer::timeout, this, &RecordPlayback::watch_captures);
}

void RecordPlayback::watch_captures() {
    if (!recording_ || !recorder_) {
        watch_->stop();
        return;
    }
    if (busy_ || !recorder_->capture_died()) return;
    // As the stop toggle would: the window no longer claims to record, and the student
    // learns that the file is cut short.
    busy_ = true;
    p_.record->setEnabled(false);
    stop_recording();
    p_.record->setEnabled(true);
    busy_ = false;
}

RecordPlayback::~RecordPlayback() {
    if (player_ && player_->running()) player_->terminate_then_kill(1000);
}

void RecordPlayback::balloon(const QString& title, const QString& text, int icon, int ms) {
    if (p_.tray)
        p_.tray->showMessage(title, text, static_cast<QSystemTrayIcon::MessageIcon>(icon), ms);
}

void RecordPlayback::set_record_unchecked() {
    QSignalBlocker block(p_.record);
    p_.record->setChecked(false);
}

void RecordPlayback::open_device_settings() {
    assert_gui_thread("RecordPlayback::open_device_settings");
    DeviceSettingsDialog dlg(q(find_tool("ffmpeg")), p_.window);
    dlg.exec();
}

void RecordPlayback::on_record_toggled(bool checked) {
    assert_gui_thread("RecordPlayback::on_record_toggled");
    // Message boxes and the device dialog of one toggle must not let a second one run.
    if (busy_) return;
    busy_ = true;
    p_.record->setEnabled(false);
    try {
        if (checked)
            start_recording();
        else
            stop_recording();
    } catch (const std::exception& e) {
        const QString err = QString::fromUtf8(e.what());
        set_record_unchecked();
        p_.tray_toggle->setText(u8(kTrayStart));
        QMessageBox::critical(p_.window, u8(kBoxRecordError), err);
        const auto answer =
            QMessageBox::question(p_.window, u8(kBoxRecordError),
                                  err + "\n\n" + u8("Mở cài đặt thiết bị để chọn lại không?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) open_device_settings();
        p_.devices->setEnabled(true);
    }
    p_.record->setEnabled(true);
    busy_ = false;
}

void RecordPlayback::start_recording() {
    const std::string dir = record_dir();
    pf::make_dirs(dir);
    const QString name = record_file_name(q(pf::computer_name()), QDateTime::currentDateTime());
    const std::string ffmpeg = find_tool("ffmpeg");
    if (pf::media_tools_bundled() && !is_file(ffmpeg))
        throw std::runtime_error("Không tìm thấy ffmpeg.exe");

    SavedDevices saved = load_saved_devices();
    std::optional<std::string> mic = usable_device(saved.mic_name);
    std::optional<std::string> spk = usable_device(saved.spk_name);
    if (!mic || !spk) {
        open_device_settings();
        saved = load_saved_devices();
        mic = non_empty(saved.mic_name);
        spk = non_empty(saved.spk_name);
    }
    if (!spk) {
        throw std::runtime_error(
            pf::ffmpeg_audio_input_format() == "dshow"
                ? "Không tìm thấy thiết bị âm hệ thống. Hãy cài 'virtual-audio-capturer' hoặc "
                  "bật 'Stereo Mix' rồi mở lại."
                : "Không tìm thấy thiết bị âm thanh máy. Trên Linux hãy chọn nguồn có đuôi "
                  "'.monitor' (vd: ...monitor) trong phần Thiết bị âm thanh.");
    }
    if (!mic)
        throw std::runtime_error(
            "Không tìm thấy Microphone. Vào Sound settings kiểm tra mic và "
            "thử lại.");

    auto rec =
        std::make_unique<FFMpegAudioRecorder>(dir, ffmpeg, mic, spk, 44100, 2, default_backend());
    const std::string path = rec->start(name.toStdString());
    if (path.empty()) throw std::runtime_error("Không khởi động được bộ ghi âm.");
    recorder_ = std::move(rec);
    recording_ = true;
    output_path_ = q(path);
    p_.record->setText(u8("Đang ghi âm… (bấm để dừng)"));
    p_.record->setToolTip(u8("Đang ghi: micro + âm thanh máy"));
    p_.devices->setEnabled(false);
    balloon(u8("Ghi âm"), u8("Bắt đầu ghi → ") + output_path_, QSystemTrayIcon::Information, 3000);
    p_.tray_toggle->setText(u8(kTrayStop));
    watch_->start();
}

void RecordPlayback::stop_recording() {
    if (!recording_ || !recorder_) {
        set_record_unchecked();
        p_.tray_toggle->setText(u8(kTrayStart));
        return;
    }
    watch_->stop();
    const auto [path, err] = recorder_->stop();
    recording_ = false;
    recorder_.reset();
    p_.devices->setEnabled(true);
    p_.record->setText(u8("Ghi âm"));
    p_.record->setToolTip(u8("Ghi âm micro + âm thanh máy"));
    if (!path.empty()) output_path_ = q(path);
    if (!err.empty()) {
        const QString whole = QString::fromUtf8(err.c_str());
        balloon(u8("Ghi âm (lỗi)"), whole.section('\n', 0, 0), QSystemTrayIcon::Critical, 5000);
        QMessageBox::warning(p_.window, u8("Ghi âm thất bại"), whole);
    } else {
        balloon(u8("Ghi âm"), u8("Đã lưu: ") + output_path_, QSystemTrayIcon::Information, 4000);
    }
    p_.tray_toggle->setText(u8(kTrayStart));
    set_record_unchecked();
}

QString RecordPlayback::pick_source() {
    if (recording_) {
        stop_recording();
        if (QFileInfo(output_path_).isFile()) return output_path_;
    }
    QDir dir(q(record_dir()));
    const QFileInfoList wavs =
        dir.entryInfoList({"*.wav"}, QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    return wavs.isEmpty() ? QString() : wavs.first().absoluteFilePath();
}

void RecordPlayback::on_play_clicked() {
    assert_gui_thread("RecordPlayback::on_play_clicked");
    if (player_) {
        stop_playback();
        return;
    }
    const QString file = pick_source();
    if (file.isEmpty()) {
        QMessageBox::information(p_.window, u8("Phát ghi âm"),
                                 u8("Chưa có file ghi âm nào để phát."));
        return;
    }
    start_playback(file);
}

void RecordPlayback::start_playback(const QString& file) {
    if (!QFileInfo::exists(file)) {
        QMessageBox::warning(p_.window, u8("Phát ghi âm"), u8("File không tồn tại."));
        return;
    }
    const std::string path = file.toStdString();
    std::unique_ptr<pf::Process> proc;
    const std::string mpv = pf::media_tools_bundled() ? std::string() : pf::find_in_path("mpv");
    if (!mpv.empty()) {
        pf::ProcessOptions o;
        o.args = {mpv, "--no-video", "--really-quiet", path};
        o.in = o.out = o.err = pf::Stdio::null();
        std::string err;
        proc = pf::Process::start(o, &err);
        if (proc) {
            if (proc->wait_for(200)) {
                QMessageBox::warning(p_.window, u8(kPlayError),
                                     u8("mpv thoát ngay (không phát được)."));
                set_play_look(false);
                return;
            }
        } else {
            QMessageBox::warning(
                p_.window, u8(kPlayError),
                u8("Không chạy được mpv:") + "\n" + QString::fromUtf8(err.c_str()));
        }
    }
    if (!proc) {
        const std::string ffplay =
            pf::media_tools_bundled() ? find_tool("ffplay") : pf::find_in_path("ffplay");
        if (pf::media_tools_bundled() && !is_file(ffplay)) {
            QMessageBox::warning(p_.window, u8("Không tìm thấy ffplay"),
                                 u8("Thiếu ffplay.exe. Kiểm tra thư mục ffmpeg hoặc PATH."));
            return;
        }
        if (!pf::media_tools_bundled() && ffplay.empty()) {
            QMessageBox::warning(p_.window, u8("Không tìm thấy trình phát"),
                                 u8("Không có mpv và cũng không có ffplay trong PATH."));
            return;
        }
        const std::string dir = record_dir();
        pf::make_dirs(dir);
        const std::string log = pf::path_join(dir, "ffplay_last.log");
        pf::ProcessOptions o;
        o.args = {ffplay, "-autoexit", "-nodisp", "-loglevel", "info", path};
        o.in = pf::Stdio::null();
        o.out = pf::Stdio::file(log);
        o.err_to_out = true;
        std::string err;
        proc = pf::Process::start(o, &err);
        if (!proc) {
            QMessageBox::critical(
                p_.window, u8(kPlayError),
                u8("Không phát được file:") + "\n" + QString::fromUtf8(err.c_str()));
            return;
        }
        if (proc->wait_for(300)) {
            QMessageBox::warning(p_.window, u8(kPlayError),
                                 u8("ffplay thoát ngay. Xem log:") + "\n" + q(log));
            set_play_look(false);
            return;
        }
        player_log_ = q(log);
    }
    player_ = std::move(proc);
    last_played_ = file;
    set_play_look(true);
    poll_->start();
    balloon(u8("Phát ghi âm"), u8("Đang phát: ") + QFileInfo(file).fileName(),
            QSystemTrayIcon::Information, 2500);
}

void RecordPlayback::poll() {
    if (!player_ || !player_->running()) {
        player_.reset();
        player_log_.clear();
        poll_->stop();
        set_play_look(false);
    }
}

void RecordPlayback::stop_playback() {
    if (player_ && player_->running()) player_->terminate_then_kill(1000);
    player_.reset();
    poll_->stop();
    set_play_look(false);
    player_log_.clear();
}

void RecordPlayback::set_play_look(bool playing) {
    p_.play->setText(playing ? u8("Đang phát… (bấm để dừng)") : u8("Phát ghi âm"));
    p_.play->setToolTip(playing ? u8("Bấm để dừng phát") : u8("Phát file ghi âm mới nhất"));
}

void RecordPlayback::on_save_clicked() {
    assert_gui_thread("RecordPlayback::on_save_clicked");
    const QString source = pick_source();
    if (source.isEmpty()) {
        QMessageBox::information(p_.window, u8("Lưu ghi âm"),
                                 u8("Chưa có file ghi âm nào để lưu."));
        return;
    }
    // The overwrite question is our own, with No as its default.
    QString target = QFileDialog::getSaveFileName(p_.window, u8("Chọn nơi lưu file ghi âm"), source,
                                                  u8("WAV (*.wav);;Tất cả (*.*)"), nullptr,
                                                  QFileDialog::DontConfirmOverwrite);
    if (target.isEmpty()) return;
    if (QFileInfo(target).suffix().isEmpty()) target += ".wav";
    if (QFileInfo::exists(target)) {
        const auto answer = QMessageBox::question(
            p_.window, u8("Ghi đè file?"),
            u8("File đã tồn tại:") + "\n" + target + "\n\n" + u8("Ghi đè không?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    std::error_code ec;
    const fs::path from = fs::u8path(source.toStdString());
    const fs::path to = fs::u8path(target.toStdString());
    if (fs::absolute(from, ec) != fs::absolute(to, ec))
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        const auto when = fs::last_write_time(from, ec);
        if (!ec) fs::last_write_time(to, when, ec);
    }
    if (ec) {
        QMessageBox::critical(p_.window, u8("Lưu ghi âm"),
                              u8("Lưu thất bại:") + "\n" + q(ec.message()));
        return;
    }
    QMessageBox::information(p_.window, u8("Lưu ghi âm"), u8("Đã lưu file:") + "\n" + target);
}

void RecordPlayback::stop_all() {
    if (recording_) {
        busy_ = true;
        stop_recording();
        busy_ = false;
    }
    if (player_) stop_playback();
}

}  // namespace noru
