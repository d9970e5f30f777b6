#pragma once
// The installation on its own thread; it talks to the window only through its signals.

#include <QString>
#include <QThread>

#include "install_job.h"

namespace noru::installer {

class InstallWorker : public QThread {
    Q_OBJECT
  public:
    explicit InstallWorker(InstallSetup setup, QObject* parent = nullptr);

  signals:
    void progress(int percent, const QString& text);
    void step(const QString& text);
    void done(bool ok, const QString& message);

  protected:
    void run() override;

  private:
    InstallSetup setup_;
};

}  // namespace noru::installer
