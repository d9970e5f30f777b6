// Windows: the exam's clips play through Qt Multimedia's Media Foundation back end, with
// DirectShow still there when asked for. The clips are made by the build machine's ffmpeg
// (make_clips.sh) in the folder that NORU_TEST_CLIPS names.
//
// Under Wine (8.0) Qt's Media Foundation player cannot play at all, whatever the format:
// - Wine's file scheme handler takes only "file://" off a URL, so Qt's "file:///Z:/a.mp3"
//   becomes the path "/Z:/a.mp3", which does not exist;
// - Wine's topology loader does not resolve the branches of a tee node, and Qt's session always
//   puts one between an audio stream and its renderer (for QAudioProbe).
// What Wine can show is checked there instead: the back end is Media Foundation's, and each
// clip, opened by a URL Wine's handler understands, is read by Media Foundation (through
// winegstreamer and the build machine's GStreamer plugins) far enough to know its length.
#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QMediaService>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clip_player.h"
#include "exam/question_box.h"
#include "platform/system_info.h"
#include "support/widget_util.h"

namespace noru::exam {
namespace {

constexpr int64_t kClipMs = 3000;
// Generous: a loaded machine starts Wine's GStreamer pipeline slowly.
constexpr int kWaitMs = 60000;

const char* const kWineHint =
    " (under Wine, Media Foundation reads and decodes through winegstreamer, which needs the "
    "64-bit GStreamer plugins: gstreamer1.0-plugins-base and -good, gstreamer1.0-libav for AAC)";

const char* const kWineGap = "no playback: tee nodes and file:/// URLs (see the file's head)";

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

QString clip_path(const char* name) {
    const auto dir = platform::env_get("NORU_TEST_CLIPS");
    if (!dir || dir->empty()) return {};
    return QDir(QString::fromStdString(*dir)).filePath(QString::fromLatin1(name));
}

// The media service Qt picks for a player made after the agent's first clip player.
std::string service_class() {
    QObject owner;
    auto clip = make_clip_player(&owner);
    if (!clip) return "no clip player";
    QMediaPlayer probe;
    QMediaService* s = probe.service();
    return s ? s->metaObject()->className() : "no service";
}

TEST(ClipBackEnd, IsMediaFoundation) {
    EXPECT_EQ(service_class(), "MFPlayerService");
}

// In a process of its own (Qt reads the choice once, at the first media object): the agent
// keeps a back end chosen on the machine, and DirectShow's is still shipped and loads. Set
// here, not by the test's environment: Wine drops QT_* variables on their way in.
TEST(ClipBackEndChosenOnTheMachine, IsDirectShow) {
    ASSERT_TRUE(platform::env_set("QT_MULTIMEDIA_PREFERRED_PLUGINS", "directshow"));
    EXPECT_EQ(service_class(), "DirectShowPlayerService");
}

class ClipPlays : public testing::TestWithParam<const char*> {};

TEST_P(ClipPlays, ToItsEndWithThePositionMoving) {
    const QString path = clip_path(GetParam());
    ASSERT_FALSE(path.isEmpty()) << "NORU_TEST_CLIPS names no folder";
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    QWidget owner;
    auto player = make_clip_player(&owner);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->available()) << "no media service";

    std::vector<ClipPlayer::State> states;
    std::vector<int64_t> positions;
    int64_t duration = 0;
    bool failed = false, ended = false;
    player->on_state = [&](ClipPlayer::State s) { states.push_back(s); };
    player->on_duration = [&](int64_t d) { duration = d; };
    player->on_position = [&](int64_t p) { positions.push_back(p); };
    player->on_cannot_play = [&] { failed = true; };
    player->on_end = [&] { ended = true; };
    if (under_wine()) {
        // A path relative to the current folder is what Wine's handler leaves of "file://<name>".
        ASSERT_TRUE(QDir::setCurrent(QFileInfo(path).path()));
        player->set_source(QUrl(QStringLiteral("file://") + QFileInfo(path).fileName()));
        ASSERT_TRUE(test::pump_until([&] { return duration > 0 || failed; }, kWaitMs))
            << GetParam() << " was neither read nor refused" << kWineHint;
        EXPECT_NEAR(double(duration), double(kClipMs), 250.0) << GetParam() << kWineHint;
        RecordProperty("wine_gap", kWineGap);
        return;
    }
    player->set_source(QUrl::fromLocalFile(path));
    player->set_volume(80);
    player->play();

    ASSERT_TRUE(test::pump_until([&] { return ended || failed; }, kWaitMs))
        << GetParam() << " neither ended nor failed; states seen: " << states.size()
        << ", positions: " << positions.size() << kWineHint;
    ASSERT_FALSE(failed) << GetParam() << " cannot be played" << kWineHint;
    EXPECT_NE(std::find(states.begin(), states.end(), ClipPlayer::State::playing), states.end());
    EXPECT_EQ(player->state(), ClipPlayer::State::stopped);
    EXPECT_NEAR(double(duration), double(kClipMs), 250.0);
    // Qt reports the position every second while playing: a 3-second clip moves through at
    // least one report inside it, and the reports only go forward.
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(*std::max_element(positions.begin(), positions.end()), 900);
}

// MP3 and WAV play with DirectShow too; AAC (raw ADTS or in MP4) is why the exam needs Media
// Foundation on Windows.
INSTANTIATE_TEST_SUITE_P(Formats, ClipPlays,
                         testing::Values("tone.mp3", "tone.m4a", "tone.aac", "tone.wav"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return QFileInfo(QString::fromLatin1(i.param)).suffix().toStdString();
                         });

// The row the exam dialog shows for a question's clip, played with its own button.
TEST(ExamClipRow, PlaysAnM4aClipToItsEnd) {
    const QString path = clip_path("tone.m4a");
    ASSERT_FALSE(path.isEmpty()) << "NORU_TEST_CLIPS names no folder";
    if (under_wine()) {
        // Wine cannot play through Qt's Media Foundation player (see the file's head); what it
        // shows is the row offering the clip: the service is there and the file is found.
        InlinePlayer row(QUrl::fromLocalFile(path).toString(), nullptr);
        EXPECT_TRUE(row.button()->isEnabled()) << row.time_label()->text().toStdString();
        RecordProperty("wine_gap", kWineGap);
        return;
    }
    InlinePlayer row(QUrl::fromLocalFile(path).toString(), nullptr);
    ASSERT_TRUE(row.button()->isEnabled()) << row.time_label()->text().toStdString();
    row.button()->click();
    ASSERT_TRUE(test::pump_until([&] { return row.playing(); }, kWaitMs))
        << row.time_label()->text().toStdString() << kWineHint;
    EXPECT_EQ(row.button()->text(), QStringLiteral("⏸"));
    // The row follows the position: the slider moves off its start while the clip plays.
    ASSERT_TRUE(test::pump_until([&] { return row.slider()->value() > 0; }, kWaitMs))
        << row.time_label()->text().toStdString();
    ASSERT_TRUE(test::pump_until([&] { return !row.playing(); }, kWaitMs));
    EXPECT_EQ(row.button()->text(), QStringLiteral("▶"));
    EXPECT_TRUE(row.button()->isEnabled());
    EXPECT_TRUE(row.time_label()->text().endsWith(QStringLiteral(" / 00:03")))
        << row.time_label()->text().toStdString();
}

}  // namespace
}  // namespace noru::exam
