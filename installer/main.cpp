// Noruinst: installs the student side into C:\Norudesk. Windows only.
#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QPixmap>
#include <QSplashScreen>

#include "install_job.h"
#include "installer_ui.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
    if (!noru::platform::is_windows) return 0;  // nothing to install elsewhere

    QApplication app(argc, argv);
    noru::installer::InstallSetup setup;
    setup.carried_dir = noru::installer::carried_files_dir();

    // The splash shows the logo while the window is built (a plain card without one).
    QPixmap pic;
    const QString logo =
        QString::fromStdString(noru::installer::asset_path(setup.carried_dir, "logo.png"));
    if (!QFileInfo::exists(logo) || !pic.load(logo)) {
        pic = QPixmap(360, 200);
        pic.fill(QColor("#f4f6f8"));
    }
    QSplashScreen splash(pic);
    splash.show();
    splash.showMessage(QString::fromUtf8("Đang khởi động giao diện..."),
                       Qt::AlignHCenter | Qt::AlignBottom, QColor("#333333"));
    app.processEvents();

    noru::installer::InstallerUI window(setup);
    window.show();
    splash.finish(&window);
    return app.exec();
}
