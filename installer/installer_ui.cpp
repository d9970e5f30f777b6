#include "installer_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "install_worker.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"

namespace noru::installer {

namespace {

QString asset(const InstallSetup& s, const char* name) {
    return QString::fromStdString(asset_path(s.carried_dir, name));
}

}  // namespace

InstallerUI::InstallerUI(InstallSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)) {
    is_admin = [] { return platform::is_admin(); };
    show_box = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.exec();
    };
    elevate = [](const QString& program, const QString& params) {
        // Whether the prompt was accepted or not, this copy's part ends here.
        platform::shell_execute_elevated(program.toStdString(), params.toStdString());
    };
    // The event loop returns the code: main hands it on as the exit code.
    exit_program = [](int code) { QCoreApplication::exit(code); };

    setWindowTitle(QString::fromUtf8(APP_TITLE));
    setFixedSize(520, 260);
    const QString icon = asset(setup_, "NORU.ico");
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

    const QString bg = asset(setup_, "bg_installer.jpg");
    if (QFileInfo::exists(bg)) background_.load(bg);  // stays null when unreadable
    applyBackground();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);

    const QString logo_path = asset(setup_, "logo.png");
    QPixmap logo;
    if (QFileInfo::exists(logo_path) && logo.load(logo_path)) {
        auto* logo_label = new QLabel(this);
        logo_label->setObjectName("logo");
        logo_label->setPixmap(logo.scaled(260, 190, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(logo_label);
    }

    auto* title = new QLabel(QString::fromUtf8("Student version installer"), this);
    title->setObjectName("title");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("font-size: 16px; font-weight: 700; color: #333;");
    layout->addWidget(title);

    status_ = new QLabel(QString::fromUtf8("🟢 Ready."), this);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setStyleSheet("color: #333; font-weight: 600;");
    layout->addWidget(status_);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->setFixedHeight(18);
    bar_->setStyleSheet(
        "QProgressBar { background: rgba(255, 255, 255, 150); border: none; border-radius: 6px;"
        " text-align: center; }"
        "QProgressBar::chunk { background: #2e9e44; border-radius: 6px; }");
    layout->addWidget(bar_);

    detail_ = new QLabel(QString(), this);
    detail_->setObjectName("detail");
    detail_->setWordWrap(true);
    detail_->setStyleSheet("color: rgba(255, 255, 255, 210);");
    layout->addWidget(detail_);

    auto* row = new QHBoxLayout();
    start_ = new QPushButton(QString::fromUtf8("🚀 Start install"), this);
    cancel_ = new QPushButton(QString::fromUtf8("❌ Cancel"), this);
    row->addWidget(start_);
    row->addWidget(cancel_);
    layout->addLayout(row);

    connect(start_, &QPushButton::clicked, this, &InstallerUI::startInstall);
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
}

InstallerUI::~InstallerUI() {
    // The close is refused while the worker runs; should the window still go (the program
    // ending), the thread is waited for rather than destroyed under itself.
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

void InstallerUI::applyBackground() {
    if (background_.isNull()) return;
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(background_.scaled(
                                       size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    setPalette(pal);
    setAutoFillBackground(true);
}

void InstallerUI::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    applyBackground();
}

void InstallerUI::closeEvent(QCloseEvent* e) {
    if (worker_) {
        // Refused while the files are being written; the window goes once the worker is done.
        close_pending_ = true;
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void InstallerUI::startInstall() {
    start_->setEnabled(false);
    if (!is_admin()) {
        show_box(QMessageBox::Information, QString::fromUtf8("Quyền Admin"),
                 QString::fromUtf8("Cần quyền Administrator để cài đặt."));
        const std::string exe = platform::executable_path();
        std::vector<std::string> args{exe};
        const QStringList argv = QCoreApplication::arguments();
        for (int i = 1; i < argv.size(); ++i) args.push_back(argv[i].toStdString());
        elevate(QString::fromStdString(exe), QString::fromStdString(quoted_params(args)));
        exit_program(0);
        return;
    }
    worker_ = new InstallWorker(setup_);
    connect(worker_, &InstallWorker::progress, this, &InstallerUI::onProgress);
    connect(worker_, &InstallWorker::step, this, &InstallerUI::onStep);
    connect(worker_, &InstallWorker::done, this, &InstallerUI::onDone);
    worker_->start();
}

void InstallerUI::onProgress(int percent, const QString& text) {
    bar_->setValue(percent);
    detail_->setText(text);
}

void InstallerUI::onStep(const QString& text) {
    status_->setText(text);
}

void InstallerUI::onDone(bool ok, const QString& message) {
    if (worker_) {
        // `done` is the worker's last act; the thread ends right after it.
        worker_->wait();
        worker_->deleteLater();
        worker_ = nullptr;
    }
    if (ok) {
        show_box(QMessageBox::Information, QString::fromUtf8("Hoàn tất"), message);
        close();
        return;
    }
    show_box(QMessageBox::Critical, QString::fromUtf8("Lỗi"), message);
    start_->setEnabled(true);
    if (close_pending_) {
        close_pending_ = false;
        close();
    }
}

}  // namespace noru::installer
