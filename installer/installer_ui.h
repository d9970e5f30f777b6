#pragma once
// The installer's window: a start button, a status line, a progress bar and a detail line.

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "install_job.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace noru::installer {

class InstallWorker;

class InstallerUI : public QWidget {
    Q_OBJECT
  public:
    explicit InstallerUI(InstallSetup setup, QWidget* parent = nullptr);
    ~InstallerUI() override;

    // What the window asks of its surroundings; the defaults are the real ones, tests swap
    // them for recorders.
    std::function<bool()> is_admin;
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> show_box;
    // Starts this program again elevated; the arguments it was started with come along.
    std::function<void(const QString& program, const QString& params)> elevate;
    std::function<void(int code)> exit_program;

    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* detailLabel() const { return detail_; }
    QProgressBar* progressBar() const { return bar_; }
    // The running worker, or nullptr.
    InstallWorker* worker() const { return worker_; }

  public slots:
    void startInstall();
    void onProgress(int percent, const QString& text);
    void onStep(const QString& text);
    void onDone(bool ok, const QString& message);

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void applyBackground();

    InstallSetup setup_;
    QImage background_;  // unscaled, scaled again for every size
    QLabel* status_ = nullptr;
    QLabel* detail_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    InstallWorker* worker_ = nullptr;
    bool close_pending_ = false;
};

}  // namespace noru::installer
