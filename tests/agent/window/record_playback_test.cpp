// The main window's recording and playback under Xvfb with the test run's PulseAudio server,
// the real ffmpeg and mpv, and stand-ins where a player must misbehave.

#include "window/record_playback.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "agent/recording/recording_test_util.h"
#include "core/paths.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "recording/device_detect.h"
#include "recording/device_settings_dialog.h"
#include "support/standin.h"
#include "support/widget_util.h"
#include "window/client_window.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using noru::ClientWindow;
using noru::RecordPlayback;
using noru::test::kMonitor;
using noru::test::kTone;
using Handler = std::function<void(QWidget*)>;

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Until both captures of the recording at `final_path` have reported a second of audio in
// their log (at most 20 s): a loaded machine may take a while to open the devices, and a
// stop before that leaves tracks too short to mix.
void wait_for_a_second_of_audio(const QString& final_path) {
    const std::string log =
        (fs::u8path(final_path.toStdString()).parent_path() / "ffmpeg_last.log").u8string();
    noru::test::wait_until(
        [&] {
            const std::string text = noru::test::read_file(log);
            size_t n = 0;
            for (size_t at = 0; (at = text.find("time=00:00:0", at)) != std::string::npos; ++at)
                if (at + 12 < text.size() && text[at + 12] >= '1') ++n;
            return n >= 2;
        },
        std::chrono::seconds(20));
}

// A message box with this title and text, accepted.
Handler expect_box(const QString& title, const QString& text) {
    return [title, text](QWidget* m) {
        EXPECT_EQ(m->windowTitle(), title);
        EXPECT_EQ(noru::test::box_text(m), text);
        noru::test::close_box(m);
    };
}

QAction* tray_entry(ClientWindow& w, const QString& text) {
    for (QAction* a : w.tray_menu()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

std::string record_folder() {
    return noru::record_dir();
}

// A WAV in the record folder, `age` old.
std::string put_recording(const std::string& name, std::chrono::seconds age) {
    noru::platform::make_dirs(record_folder());
    std::string p = noru::platform::path_join(record_folder(), name);
    noru::test::write_file(p, "RIFF....WAVEdata");
    fs::last_write_time(fs::u8path(p), fs::file_time_type::clock::now() - age);
    return p;
}

TEST(RecordFileName, HostAndLocalTime) {
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(noru::record_file_name("LAB PC 07", t), "record-LAB_PC_07-20260102-030405.wav");
    EXPECT_EQ(noru::record_file_name("", t), "record-PC-20260102-030405.wav");
}

TEST(WindowRecording, PlayWhileRecordingStopsAndPlaysThatFile) {
    noru::test::require_audio();
    ASSERT_FALSE(noru::platform::find_in_path("mpv").empty()) << "mpv is not installed";
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    ClientWindow w;
    RecordPlayback* rp = w.record_playback();
    QAction* tray = tray_entry(w, u8("⏺ Bắt đầu ghi âm"));
    ASSERT_NE(tray, nullptr);

    EXPECT_EQ(noru::test::drive_modals([&] { tray->trigger(); }, {}), 0) << "no box on a start";
    ASSERT_TRUE(rp->recording());
    EXPECT_TRUE(w.button("record")->isChecked());
    EXPECT_EQ(w.button("record")->text(), u8("Đang ghi âm… (bấm để dừng)"));
    EXPECT_EQ(w.button("record")->toolTip(), u8("Đang ghi: micro + âm thanh máy"));
    EXPECT_FALSE(w.button("pick_devices")->isEnabled());
    EXPECT_EQ(tray->text(), u8("⏹ Dừng ghi âm"));
    const QString recorded = rp->output_path();
    EXPECT_TRUE(QFileInfo(recorded).fileName().startsWith("record-"));
    EXPECT_EQ(fs::u8path(recorded.toStdString()).parent_path(), fs::u8path(record_folder()));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    wait_for_a_second_of_audio(recorded);
    // A newer file is there too: play must still take the recording it just stopped.
    put_recording("zz-newest.wav", std::chrono::seconds(-3600));

    EXPECT_EQ(noru::test::drive_modals([&] { w.button("play_record")->click(); }, {}), 0);
    EXPECT_FALSE(rp->recording());
    EXPECT_FALSE(w.button("record")->isChecked());
    EXPECT_EQ(w.button("record")->text(), u8("Ghi âm"));
    EXPECT_TRUE(w.button("pick_devices")->isEnabled());
    EXPECT_EQ(tray->text(), u8("⏺ Bắt đầu ghi âm"));
    const auto wav = noru::test::read_wav(recorded.toStdString());
    ASSERT_TRUE(wav.ok)
        << "capture log:\n"
        << noru::test::read_file(noru::platform::path_join(record_folder(), "ffmpeg_last.log"))
        << "\nmix log:\n"
        << noru::test::read_file(noru::platform::path_join(record_folder(), "ffmpeg_mix.log"));
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_TRUE(rp->playing());
    EXPECT_EQ(rp->last_played(), recorded);
    EXPECT_EQ(w.button("play_record")->text(), u8("Đang phát… (bấm để dừng)"));
    EXPECT_EQ(w.button("play_record")->toolTip(), u8("Bấm để dừng phát"));

    w.button("play_record")->click();  // a second click stops playback
    EXPECT_FALSE(rp->playing());
    EXPECT_EQ(w.button("play_record")->text(), u8("Phát ghi âm"));
    EXPECT_EQ(w.button("play_record")->toolTip(), u8("Phát file ghi âm mới nhất"));
}

TEST(WindowRecording, PollSeesThePlayerEnd) {
    noru::test::require_audio();
    ASSERT_FALSE(noru::platform::find_in_path("mpv").empty()) << "mpv is not installed";
    noru::test::RecordingHome home;
    // A real, short WAV made by ffmpeg, so mpv ends by itself.
    noru::platform::make_dirs(record_folder());
    const std::string file = noru::platform::path_join(record_folder(), "short.wav");
    std::string out;
    int code = -1;
    ASSERT_TRUE(noru::platform::run_capture(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.6", file},
        &out, &code));
    ASSERT_EQ(code, 0);
    ClientWindow w;
    w.button("play_record")->click();
    ASSERT_TRUE(w.record_playback()->playing());
    EXPECT_TRUE(noru::test::pump_until([&] { return !w.record_playback()->playing(); }, 10000));
    EXPECT_EQ(w.button("play_record")->text(), u8("Phát ghi âm"));
}

TEST(WindowRecording, CameraMicrophoneIsIgnoredAndTheDialogAsked) {
    noru::test::require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices("Microphone (USB Camera)", kMonitor));
    ClientWindow w;
    QString dialog_title;
    const int seen = noru::test::drive_modals(
        [&] { w.button("record")->click(); },
        {[&](QWidget* m) {
             auto* dlg = qobject_cast<noru::DeviceSettingsDialog*>(m);
             ASSERT_NE(dlg, nullptr) << "expected the device dialog";
             dialog_title = dlg->windowTitle();
             dlg->mic_box()->setCurrentText(kTone);
             dlg->loop_box()->setCurrentText(kMonitor);
             // Later, from the loop: the box that apply opens must not block this handler.
             QTimer::singleShot(0, dlg, [dlg] { dlg->apply_button()->click(); });
         },
         expect_box(u8("Đã lưu"), u8("Đã lưu cấu hình thiết bị âm thanh."))});
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(dialog_title, u8("Thiết bị âm thanh"));
    ASSERT_TRUE(w.record_playback()->recording()) << "records with the devices just chosen";
    EXPECT_EQ(noru::load_saved_devices().mic_name, kTone);
    wait_for_a_second_of_audio(w.record_playback()->output_path());
    EXPECT_EQ(noru::test::drive_modals([&] { w.button("record")->click(); }, {}), 0);
    EXPECT_FALSE(w.record_playback()->recording());
    EXPECT_TRUE(noru::test::read_wav(w.record_playback()->output_path().toStdString()).ok);
}

TEST(WindowRecording, FailedStopShowsTheRecorderError) {
    noru::test::require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices("noru_no_such_source", kMonitor));
    ClientWindow w;
    EXPECT_EQ(noru::test::drive_modals([&] { w.button("record")->click(); }, {}), 0);
    ASSERT_TRUE(w.record_playback()->recording());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int seen = noru::test::drive_modals(
        [&] { w.button("record")->click(); },
        {expect_box(u8("Ghi âm thất bại"), u8("MIC file lỗi hoặc quá nhỏ. Xem ffmpeg_last.log."))});
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(w.button("record")->isChecked());
    EXPECT_TRUE(w.button("record")->isEnabled());
    EXPECT_TRUE(w.button("pick_devices")->isEnabled());
}

TEST(WindowRecording, CloseDuringARecordingStopsAndSavesIt) {
    noru::test::require_audio();
    noru::test::RecordingHome home;
    ASSERT_TRUE(noru::save_devices(kTone, kMonitor));
    ClientWindow w;
    w.show();
    EXPECT_EQ(noru::test::drive_modals([&] { w.button("record")->click(); }, {}), 0);
    ASSERT_TRUE(w.record_playback()->recording());
    wait_for_a_second_of_audio(w.record_playback()->output_path());
    EXPECT_EQ(noru::test::drive_modals([&] { w.close(); }, {}), 0);
    EXPECT_FALSE(w.record_playback()->recording());
    EXPECT_TRUE(noru::test::read_wav(w.record_playback()->output_path().toStdString()).ok);
    w.show_normal();
    EXPECT_FALSE(w.button("record")->isChecked());
    EXPECT_EQ(w.button("record")->text(), u8("Ghi âm"));
}

TEST(WindowSave, NoExtensionGetsWavAndOverwriteDefaultsToNo) {
    noru::test::use_qt_file_dialog();
    noru::test::RecordingHome home;
    const std::string older = put_recording("old.wav", std::chrono::seconds(600));
    const std::string source = put_recording("newest.wav", std::chrono::seconds(60));
    noru::test::write_file(source, "newest recording");
    fs::last_write_time(fs::u8path(source),
                        fs::file_time_type::clock::now() - std::chrono::seconds(60));
    const std::string target_base = home.dir().file("copy");
    const QString target = QString::fromStdString(target_base + ".wav");
    ClientWindow w;

    QString dialog_title;
    QString preset;
    auto pick = [&](QWidget* m) {
        auto* fd = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(fd, nullptr) << "expected the file dialog";
        dialog_title = fd->windowTitle();
        preset = fd->selectedFiles().value(0);
        noru::test::choose_file(fd, QString::fromStdString(target_base));
    };
    const QString saved_text = u8("Đã lưu file:") + "\n" + target;
    EXPECT_EQ(noru::test::drive_modals([&] { w.button("save_record")->click(); },
                                       {pick, expect_box(u8("Lưu ghi âm"), saved_text)}),
              2);
    EXPECT_EQ(dialog_title, u8("Chọn nơi lưu file ghi âm"));
    EXPECT_EQ(QFileInfo(preset).fileName(), "newest.wav") << "the newest recording is offered";
    EXPECT_EQ(noru::test::read_file(target.toStdString()), "newest recording");
    EXPECT_EQ(fs::last_write_time(fs::u8path(target.toStdString())),
              fs::last_write_time(fs::u8path(source)))
        << "the copy keeps its time";
    EXPECT_FALSE(fs::exists(fs::u8path(target_base))) << "no file without the extension";

    // Saving over it asks, with No as the default; No keeps the file as it was.
    noru::test::write_file(target.toStdString(), "keep me");
    struct Case {
        QMessageBox::StandardButton answer;
        std::string after;
    };
    for (const Case& c :
         {Case{QMessageBox::No, "keep me"}, Case{QMessageBox::Yes, "newest recording"}}) {
        SCOPED_TRACE(c.answer == QMessageBox::Yes ? "yes" : "no");
        bool default_no = false;
        QString question;
        std::vector<Handler> steps = {pick, [&](QWidget* m) {
                                          auto* box = qobject_cast<QMessageBox*>(m);
                                          ASSERT_NE(box, nullptr);
                                          EXPECT_EQ(box->windowTitle(), u8("Ghi đè file?"));
                                          question = box->text();
                                          default_no =
                                              box->defaultButton() == box->button(QMessageBox::No);
                                          box->button(c.answer)->click();
                                      }};
        if (c.answer == QMessageBox::Yes) steps.push_back(expect_box(u8("Lưu ghi âm"), saved_text));
        EXPECT_EQ(noru::test::drive_modals([&] { w.button("save_record")->click(); }, steps),
                  static_cast<int>(steps.size()));
        EXPECT_TRUE(default_no);
        EXPECT_EQ(question, u8("File đã tồn tại:") + "\n" + target + "\n\n" + u8("Ghi đè không?"));
        EXPECT_EQ(noru::test::read_file(target.toStdString()), c.after);
    }
    (void)older;
}

TEST(WindowPlay, PlayerStartProblems) {
    noru::test::RecordingHome home;
    const std::string file = put_recording("take.wav", std::chrono::seconds(5));
    struct Case {
        const char* what;
        std::vector<std::string> players;  // stand-ins; nothing else on the search path
        QString title;
        QString text;
        bool ffplay_runs;
    };
    const std::string log = noru::platform::path_join(record_folder(), "ffplay_last.log");
    const Case cases[] = {
        {"mpv ends at once: its warning, and ffplay is not tried",
         {"mpv", "ffplay"},
         u8("Lỗi phát"),
         u8("mpv thoát ngay (không phát được)."),
         false},
        {"no mpv: ffplay, which ends at once",
         {"ffplay"},
         u8("Lỗi phát"),
         u8("ffplay thoát ngay. Xem log:") + "\n" + QString::fromStdString(log),
         true},
        {"neither",
         {},
         u8("Không tìm thấy trình phát"),
         u8("Không có mpv và cũng không có ffplay trong PATH."),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        noru::test::StandIns standins(c.players);
        noru::test::ScopedEnv path("PATH", standins.dir());
        ClientWindow w;
        EXPECT_EQ(noru::test::drive_modals([&] { w.button("play_record")->click(); },
                                           {expect_box(c.title, c.text)}),
                  1);
        EXPECT_FALSE(w.record_playback()->playing());
        EXPECT_EQ(w.button("play_record")->text(), u8("Phát ghi âm"));
        const auto ffplay_runs = standins.runs_of("ffplay");
        EXPECT_EQ(!ffplay_runs.empty(), c.ffplay_runs);
        if (!ffplay_runs.empty()) {
            EXPECT_EQ(ffplay_runs[0].args, (std::vector<std::string>{"-autoexit", "-nodisp",
                                                                     "-loglevel", "info", file}));
        }
        if (!c.players.empty() && c.players[0] == "mpv") {
            EXPECT_EQ(standins.runs_of("mpv").at(0).args,
                      (std::vector<std::string>{"--no-video", "--really-quiet", file}));
        }
    }
}

}  // namespace
