#include "install_worker.h"

#include <utility>

namespace noru::installer {

InstallWorker::InstallWorker(InstallSetup setup, QObject* parent)
    : QThread(parent), setup_(std::move(setup)) {}

void InstallWorker::run() {
    InstallEvents ev;
    ev.progress = [this](int pct, const std::string& text) {
        emit progress(pct, QString::fromStdString(text));
    };
    ev.step = [this](const std::string& text) { emit step(QString::fromStdString(text)); };
    const InstallOutcome r = run_install(setup_, ev);
    emit done(r.ok, QString::fromStdString(r.message));
}

}  // namespace noru::installer
