// Noruinst: installs the student side into C:\Norudesk. Windows only.
#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>

#include "install_job.h"
#include "installer_ui.h"
#include "platform/process.h"
#include "platform/system_info.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (!noru::platform::is_windows) return 0;  // nothing to install elsewhere

    namespace ins = noru::installer;
    ins::InstallSetup setup;
    setup.carried_dir = ins::carried_files_dir();

    // Unattended: no window and no Qt event loop; the log and the exit code tell the outcome.
    const ins::CommandLine cl =
        ins::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl.error.empty()) {
        noru::platform::route_gui_output({});
        std::fprintf(stderr, "Noruinst: %s\n", cl.error.c_str());
        return ins::EXIT_USAGE;
    }
    if (cl.quiet) {
        noru::platform::route_gui_output({});
        return ins::run_quiet(setup, cl.uninstall, noru::platform::is_admin(),
                              ins::quiet_log_path());
    }

    QApplication app(argc, argv);
    if (cl.uninstall) {
        // Apps & Features: one question, then the same steps as the unattended uninstall.
        const auto answer =
            QMessageBox::question(nullptr, QString::fromUtf8(ins::APP_TITLE),
                                  QString::fromUtf8("Remove Norudesk from this computer?"));
        if (answer != QMessageBox::Yes) return ins::EXIT_FAILED;
        const int code =
            ins::run_quiet(setup, true, noru::platform::is_admin(), ins::quiet_log_path());
        if (code == ins::EXIT_OK)
            QMessageBox::information(nullptr, QString::fromUtf8("Hoàn tất"),
                                     QString::fromUtf8("Uninstall completed successfully."));
        else
            QMessageBox::critical(
                nullptr, QString::fromUtf8("Lỗi"),
                QString::fromStdString("Uninstall failed; see " + ins::quiet_log_path()));
        return code;
    }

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
