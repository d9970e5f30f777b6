// A Qt Widgets window with Vietnamese text, for the Windows build under Wine: prints its
// title once shown and whether the font it draws with covers every character. It quits when
// a line (or the end) arrives on standard input, once the screenshot is taken, or after the
// milliseconds given as the first argument (default 20000), whichever comes first.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int quitAfter = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Kết nối") + QStringLiteral(" - windeps smoke"));
    // A flat, known colour: the screenshot check looks for it where the window is.
    window.setStyleSheet(QStringLiteral("QWidget { background: #3070b0; color: #ffffff; }"));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(
        QStringLiteral("Phát hiện máy chủ trong mạng. Vui lòng chọn đúng phòng:"), &window);
    QFont font = label->font();
    font.setPointSize(16);
    label->setFont(font);
    layout->addWidget(label);
    layout->addWidget(new QPushButton(QStringLiteral("Kết nối"), &window));
    window.resize(640, 200);
    window.move(40, 40);
    window.show();

    QTimer::singleShot(0, &window, [&] {
        std::printf("title: %s\n", window.windowTitle().toUtf8().constData());
        std::printf("style: %s\n", app.style()->objectName().toUtf8().constData());
        std::printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
        const QFontMetrics metrics(label->font());
        QString missing;
        for (const QChar c : label->text() + window.windowTitle())
            if (!c.isSpace() && !metrics.inFont(c)) missing += c;
        std::printf("font: %s, missing glyphs: %s\n",
                    QFontInfo(label->font()).family().toUtf8().constData(),
                    missing.isEmpty() ? "none" : missing.toUtf8().constData());
        std::fflush(stdout);
    });
    QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    // Qt has no notifier for a console's input on Windows: a thread waits for it instead.
    std::thread([&app] {
        std::string line;
        std::getline(std::cin, line);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    }).detach();
    return app.exec();
}
