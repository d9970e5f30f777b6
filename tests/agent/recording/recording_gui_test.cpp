// The device dialog and the spoken-answer widget under a real X server, with the test run's
// PulseAudio server and the real ffmpeg.

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "platform/process.h"
#include "recording/audio_record_answer_widget.h"
#include "recording/device_detect.h"
#include "recording/device_settings_dialog.h"
#include "support/widget_util.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using noru::AudioRecordAnswerWidget;
using noru::DeviceSettingsDialog;

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

using noru::test::kMonitor;
using noru::test::kTone;
using noru::test::require_audio;

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Puts `name` into the list (as a listing could have given it) and selects it.
void choose(QComboBox* box, const QString& name) {
    if (box->findText(name) < 0) box->addItem(name);
    box->setCurrentText(name);
}

TEST(DeviceDialog, ListsPulseSourcesMicrophonesAndMonitorsFirst) {
    require_audio();
    noru::test::RecordingHome home;
    DeviceSettingsDialog dlg("ffmpeg");
    EXPECT_EQ(dlg.windowTitle(), u8("Thiết bị âm thanh"));
    EXPECT_EQ(dlg.refresh_button()->text(), u8("Làm mới"));
    EXPECT_EQ(dlg.apply_button()->text(), u8("Áp dụng"));
    EXPECT_EQ(dlg.cancel_button()->text(), u8("Hủy"));
    const QStringList mics = items(dlg.mic_box());
    const QStringList loops = items(dlg.loop_box());
    ASSERT_TRUE(mics.contains(kTone) && mics.contains(kMonitor)) << mics.join(",").toStdString();
    ASSERT_TRUE(loops.contains(kTone) && loops.contains(kMonitor));
    // Microphone candidates (not monitors) come before every monitor, and the other way round.
    EXPECT_LT(mics.indexOf(kTone), mics.indexOf(kMonitor));
    EXPECT_FALSE(mics.first().endsWith(".monitor"));
    EXPECT_TRUE(loops.first().endsWith(".monitor"));
    EXPECT_EQ(dlg.mic_box()->currentIndex(), 0);
    EXPECT_EQ(dlg.loop_box()->currentIndex(), 0);
    EXPECT_EQ(mics.size(), loops.size()) << "both lists hold every source";
}

TEST(DeviceDialog, ApplyChecksSavesAndReportsTheTruth) {
    require_audio();
    struct Case {
        const char* what;
        QString mic;
        QString loop;
        QString box_title;
        QString box_text;
        bool saved;
    };
    const Case cases[] = {
        {"a good pair", kTone, kMonitor, u8("Đã lưu"), u8("Đã lưu cấu hình thiết bị âm thanh."),
         true},
        {"nothing chosen", "", "", u8("Thiếu thông tin"), u8("Vui lòng chọn đủ MIC và Loopback."),
         false},
        {"a camera's microphone", "Microphone (USB Camera)", kMonitor, u8("Sai thiết bị"),
         u8("MIC 'Microphone (USB Camera)' có vẻ là thiết bị VIDEO. Chọn Microphone hợp lệ."),
         false},
        {"a video loopback", kTone, "HD Video Loop", u8("Sai thiết bị"),
         u8("Loopback 'HD Video Loop' có vẻ không đúng. Trên Ubuntu hãy chọn nguồn có đuôi "
            "'.monitor' (âm thanh máy)."),
         false},
        {"passes the dialog, refused by the save: said, not hidden", kTone, "xvideo.monitor",
         u8("Lỗi"),
         u8("Không lưu được cấu hình: Loopback 'xvideo.monitor' có vẻ không đúng. Trên Ubuntu "
            "hãy chọn nguồn có đuôi '.monitor' (âm thanh máy)."),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        noru::test::RecordingHome home;
        DeviceSettingsDialog dlg("ffmpeg");
        dlg.show();
        if (c.mic.isEmpty()) {
            dlg.mic_box()->clear();
            dlg.loop_box()->clear();
        } else {
            choose(dlg.mic_box(), c.mic);
            choose(dlg.loop_box(), c.loop);
        }
        QString title, text;
        const int seen =
            noru::test::drive_modals([&] { dlg.apply_button()->click(); }, {[&](QWidget* m) {
                                         title = m->windowTitle();
                                         text = noru::test::box_text(m);
                                         noru::test::close_box(m);
                                     }});
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(title, c.box_title);
        EXPECT_EQ(text, c.box_text);
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.saved);
        EXPECT_EQ(dlg.isVisible(), !c.saved) << "a refused choice keeps the dialog open";
        const auto saved = noru::load_saved_devices();
        EXPECT_EQ(!saved.mic_name.empty(), c.saved);
        if (c.saved) {
            EXPECT_EQ(saved.mic_name, c.mic.toStdString());
            EXPECT_EQ(saved.spk_name, c.loop.toStdString());
        }
    }
}

TEST(AnswerWidget, TimeFormAndInitialState) {
    const std::pair<qint64, const char*> forms[] = {
        {-5, "00:00"}, {0, "00:00"},    {59, "00:59"},
        {61, "01:01"}, {3600, "60:00"}, {6000, "100:00"},
    };
    for (const auto& [secs, text] : forms) EXPECT_EQ(noru::format_mm_ss(secs), text) << secs;

    const std::pair<int, const char*> limits[] = {{60, "00:00 / 01:00"},
                                                  {0, "00:00 / 01:00"},
                                                  {-3, "00:00 / 01:00"},
                                                  {5400, "00:00 / 90:00"},
                                                  // its milliseconds are past an int's range
                                                  {2147484, "00:00 / 35791:24"}};
    for (const auto& [max, label] : limits) {
        SCOPED_TRACE(max);
        AudioRecordAnswerWidget w(max);
        const int effective = max > 0 ? max : 60;
        EXPECT_EQ(w.max_seconds(), effective);
        EXPECT_EQ(w.time_label()->text(), label);
        EXPECT_EQ(w.record_button()->text(), u8("● Ghi âm"));
        EXPECT_TRUE(w.record_button()->styleSheet().contains("#d00000"));
        EXPECT_EQ(w.play_button()->text(), u8("▶ Nghe lại"));
        EXPECT_FALSE(w.play_button()->isEnabled());
        EXPECT_TRUE(w.play_button()->styleSheet().contains("#9bbfe8"));
        EXPECT_FALSE(w.slider()->isEnabled());
        EXPECT_EQ(w.slider()->maximum(),
                  std::min<qint64>(qint64(effective) * 1000, std::numeric_limits<int>::max()));
        EXPECT_EQ(w.record_button()->width(), 120);
        EXPECT_EQ(w.play_button()->width(), 140);
        EXPECT_GE(w.time_label()->minimumWidth(), 120);
        EXPECT_TRUE(w.value().isEmpty());
    }
}

TEST(AnswerWidget, WithoutSavedMicrophoneNothingHappens) {
    noru::test::RecordingHome home;
    AudioRecordAnswerWidget w(60);
    QSignalSpy changed(&w, &AudioRecordAnswerWidget::changed);
    noru::test::CaptureStdout out;
    w.record_button()->click();
    EXPECT_NE(out.text().find(
                  "[audio_record] Missing mic device. Open device settings and choose MIC.\n"),
              std::string::npos);
    EXPECT_FALSE(w.is_recording());
    EXPECT_EQ(w.record_button()->text(), u8("● Ghi âm"));
    EXPECT_EQ(w.time_label()->text(), "00:00 / 01:00");
    EXPECT_TRUE(w.value().isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

TEST(AnswerWidget, MissingFfmpegIsPrinted) {
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    const std::string missing = home.dir().file("nowhere/ffmpeg");
    noru::test::ScopedEnv ff("FFMPEG_PATH", missing);
    noru::test::ScopedEnv path("PATH", home.dir().path());
    AudioRecordAnswerWidget w(60);
    noru::test::CaptureStdout out;
    w.record_button()->click();
    EXPECT_NE(out.text().find("[audio_record] Cannot start ffmpeg record: Không tìm thấy ffmpeg "
                              "tại '" +
                              missing + "' và cũng không có trong PATH.\n"),
              std::string::npos)
        << out.text();
    EXPECT_FALSE(w.is_recording());
}

// Runs the widget's recording until it stops by itself and its stop has finished.
bool wait_stopped(AudioRecordAnswerWidget& w, int timeout_ms) {
    return noru::test::pump_until([&] { return !w.is_recording() && !w.is_stopping(); },
                                  timeout_ms);
}

// A finished answer: the whole file is the mono PCM WAV its header announces.
void expect_whole_answer(const std::string& path) {
    const auto wav = noru::test::read_wav(path);
    ASSERT_TRUE(wav.ok) << path;
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_GT(wav.seconds(), 0.3);
    std::error_code ec;
    EXPECT_GE(fs::file_size(fs::u8path(path), ec), uint64_t(wav.data_bytes) + 44) << path;
}

// Runs the loop until a microphone track in `dir` other than that of `not_of` (an answer's
// path, or empty) holds some sound: ffmpeg's start is slow on a busy machine.
bool wait_for_sound(const std::string& dir, const std::string& not_of) {
    const std::string skip =
        not_of.empty() ? std::string() : fs::u8path(not_of).stem().u8string() + ".mic.flac";
    return noru::test::pump_until(
        [&] {
            for (const auto& e : fs::directory_iterator(fs::u8path(dir))) {
                const std::string name = e.path().filename().u8string();
                std::error_code ec;
                if (name != skip && name.size() > 9 &&
                    name.compare(name.size() - 9, 9, ".mic.flac") == 0 &&
                    fs::file_size(e.path(), ec) > 4096)
                    return true;
            }
            return false;
        },
        20000);
}

// The newest answer file in `dir`.
std::string newest_answer(const std::string& dir) {
    std::string best;
    fs::file_time_type when{};
    for (const auto& e : fs::directory_iterator(fs::u8path(dir))) {
        const std::string name = e.path().filename().u8string();
        if (name.rfind("exam_rec_", 0) != 0 || e.path().extension() != ".wav") continue;
        if (best.empty() || e.last_write_time() > when) {
            best = e.path().u8string();
            when = e.last_write_time();
        }
    }
    return best;
}

TEST(AnswerWidget, StopsByItselfAtTheLimitWithAPcmFile) {
    require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    // The limit counts from the press, and ffmpeg's start (slow on a busy machine) takes its
    // share of it: four seconds leave more than one second of sound.
    constexpr int kLimit = 4;
    AudioRecordAnswerWidget w(kLimit);
    QSignalSpy changed(&w, &AudioRecordAnswerWidget::changed);
    const auto t0 = std::chrono::steady_clock::now();
    w.record_button()->click();
    ASSERT_TRUE(w.is_recording());
    EXPECT_EQ(w.record_button()->text(), u8("■ Dừng"));
    EXPECT_TRUE(w.record_button()->styleSheet().contains("#0078d7"));
    EXPECT_FALSE(w.play_button()->isEnabled());
    EXPECT_TRUE(w.slider()->isEnabled());
    ASSERT_TRUE(wait_stopped(w, 15000)) << "the limit did not stop the recording";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(kLimit));
    ASSERT_EQ(changed.count(), 1);
    const QJsonObject v = w.value();
    const std::string path = v.value("path").toString().toStdString();
    EXPECT_EQ(fs::u8path(path).parent_path(), fs::u8path(home.dir().path()));
    EXPECT_EQ(fs::u8path(path).filename().u8string().rfind("exam_rec_", 0), 0u) << path;
    EXPECT_GE(v.value("duration_ms").toInt(), kLimit * 1000);
    const auto wav = noru::test::read_wav(path);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 1) << "the answer is converted to mono PCM";
    EXPECT_GT(wav.seconds(), 1.0);
    EXPECT_EQ(w.record_button()->text(), u8("● Ghi âm"));
    EXPECT_TRUE(w.play_button()->isEnabled());
    EXPECT_TRUE(w.slider()->isEnabled());
    EXPECT_EQ(w.slider()->value(), kLimit * 1000) << "the slider shows at most the limit";
    EXPECT_TRUE(w.time_label()->text().endsWith(" / 00:04"));
    // Progress only: moving the slider does not seek.
    w.slider()->setValue(500);
    ASSERT_TRUE(w.player()) << "the media back end did not load";
    EXPECT_EQ(w.player()->position(), 0);
}

TEST(AnswerWidget, SubmissionDuringARecordingCarriesTheLastFinishedOne) {
    require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    AudioRecordAnswerWidget w(1);
    // As the question box does: the stored answer is the value read on each `changed`.
    QJsonObject stored;
    QObject::connect(&w, &AudioRecordAnswerWidget::changed, [&] { stored = w.value(); });
    w.record_button()->click();
    ASSERT_TRUE(wait_stopped(w, 15000));
    const QJsonObject first = stored;
    ASSERT_FALSE(first.isEmpty());
    // A new second, so the next recording gets a file of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    w.record_button()->click();
    ASSERT_TRUE(w.is_recording());
    EXPECT_TRUE(w.value().isEmpty()) << "the running recording is no answer yet";
    EXPECT_EQ(stored, first) << "a submission now carries the finished recording";
    EXPECT_TRUE(fs::exists(fs::u8path(first.value("path").toString().toStdString())));
    ASSERT_TRUE(wait_stopped(w, 15000));
    EXPECT_NE(stored.value("path"), first.value("path"));
    EXPECT_TRUE(fs::exists(fs::u8path(first.value("path").toString().toStdString())))
        << "earlier recordings are not deleted";
}

// The stop (captures' grace time, mix, conversion) runs off the GUI thread: the click returns
// at once with the button off and no half-made file offered as the answer; the widget goes on
// when the stop reports. A widget that goes away meanwhile still leaves a whole file behind.
TEST(AnswerWidget, StopFinishesOffTheGuiThreadAndKeepsTheFile) {
    require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    auto* w = new AudioRecordAnswerWidget(60);
    QSignalSpy changed(w, &AudioRecordAnswerWidget::changed);
    w->record_button()->click();
    ASSERT_TRUE(w->is_recording());
    ASSERT_TRUE(wait_for_sound(home.dir().path(), ""));
    w->record_button()->click();
    EXPECT_FALSE(w->is_recording());
    EXPECT_TRUE(w->is_stopping());
    EXPECT_FALSE(w->record_button()->isEnabled());
    EXPECT_TRUE(w->value().isEmpty()) << "a file still being made is no answer";
    EXPECT_EQ(changed.count(), 0);
    w->record_button()->click();  // nothing starts while the stop runs
    EXPECT_TRUE(w->is_stopping());
    ASSERT_TRUE(wait_stopped(*w, 30000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(w->record_button()->isEnabled());
    const std::string first = w->value().value("path").toString().toStdString();
    expect_whole_answer(first);

    // A new second, so the next recording gets a file of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    w->record_button()->click();
    ASSERT_TRUE(w->is_recording());
    ASSERT_TRUE(wait_for_sound(home.dir().path(), first));
    w->record_button()->click();
    ASSERT_TRUE(w->is_stopping());
    delete w;
    EXPECT_TRUE(noru::test::pump_until(
        [] { return AudioRecordAnswerWidget::stops_in_flight() == 0; }, 30000));
    const std::string second = newest_answer(home.dir().path());
    EXPECT_NE(second, first);
    expect_whole_answer(second);
}

}  // namespace
