// Qt Multimedia in the Windows build: lists the audio devices, checks that a media service
// (the DirectShow plugin) backs QMediaPlayer, and loads a short WAV file written here.
// Exit status 0 when the player is backed by a service; the rest is reported.
#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace {

void listDevices(const char* what, QAudio::Mode mode) {
    const auto devices = QAudioDeviceInfo::availableDevices(mode);
    std::printf("%s devices: %d\n", what, static_cast<int>(devices.size()));
    for (const auto& d : devices) std::printf("  %s\n", d.deviceName().toUtf8().constData());
    const auto preferred = mode == QAudio::AudioOutput ? QAudioDeviceInfo::defaultOutputDevice()
                                                       : QAudioDeviceInfo::defaultInputDevice();
    std::printf("default %s: %s\n", what,
                preferred.isNull() ? "(none)" : preferred.deviceName().toUtf8().constData());
}

// One second of a 440 Hz tone, 8 kHz mono 16-bit PCM.
bool writeWav(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const quint32 rate = 8000, samples = rate;
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (quint32 i = 0; i < samples; ++i) out << qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
    return out.status() == QDataStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    listDevices("output", QAudio::AudioOutput);
    listDevices("input", QAudio::AudioInput);

    QMediaPlayer player;
    const bool available = player.isAvailable();
    std::printf("media player available: %s\n", available ? "yes" : "no");

    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    if (!writeWav(wav)) {
        std::printf("cannot write %s\n", QDir::toNativeSeparators(wav).toUtf8().constData());
        return 1;
    }
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &app,
                     [&](QMediaPlayer::MediaStatus s) {
                         std::printf("media status: %d, duration %lld ms\n", static_cast<int>(s),
                                     static_cast<long long>(player.duration()));
                         if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::InvalidMedia)
                             app.quit();
                     });
    QObject::connect(&player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), &app,
                     [&](QMediaPlayer::Error e) {
                         std::printf("media error %d: %s\n", static_cast<int>(e),
                                     player.errorString().toUtf8().constData());
                         app.quit();
                     });
    player.setMedia(QUrl::fromLocalFile(wav));
    QTimer::singleShot(10000, &app, [&] {
        std::printf("media status after 10 s: %d\n", static_cast<int>(player.mediaStatus()));
        app.quit();
    });
    app.exec();
    std::fflush(stdout);
    return available ? 0 : 1;
}
