#include "messages/file_sender.h"

#include <string>

#include "core/connection.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/connection_registry.h"
#include "core/ui_bus.h"
#include "messages/transfers.h"

namespace noru {

namespace {

// The console's address: the peer of the current control connection, else the address the
// agent last connected to.
std::string teacher_address(const ConnectionRegistry& connections) {
    if (ConnectionPtr c = connections.current()) return c->peer_ip();
    return connections.server_ip();
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

file_upload::UploadUi bus_upload_ui(UiBus* bus) {
    file_upload::UploadUi ui;
    if (!bus) return ui;
    ui.info = [bus](const std::string& title, const std::string& text) {
        emit bus->info(q(title), q(text));
    };
    ui.show_progress = [bus](const std::string& key, const std::string& title,
                             const std::string& text) {
        emit bus->showProgress(q(key), q(title), q(text));
    };
    ui.close_progress = [bus](const std::string& key) { emit bus->closeProgress(q(key)); };
    return ui;
}

FileSender::FileSender(std::function<bool()> allowed, UiBus* bus, ConnectionRegistry& connections,
                       file_upload::SendSettings settings, QObject* parent)
    : QObject(parent),
      allowed_(std::move(allowed)),
      bus_(bus),
      connections_(connections),
      settings_(settings) {}

void FileSender::info(const QString& title, const QString& text) {
    if (bus_) emit bus_->info(title, text);
}

void FileSender::send(const QString& path) {
    assert_gui_thread("FileSender::send");
    if (allowed_ && !allowed_()) {
        info(QStringLiteral("Gửi tệp"), QStringLiteral("Giáo viên đang chặn chức năng gửi tệp."));
        return;
    }
    const std::string file = path.toStdString();
    const std::string ip = teacher_address(connections_);
    const file_upload::SendSettings settings = settings_;
    std::string err;
    const bool started = transfers::start(
        "send file",
        [file, ip, settings, ui = bus_upload_ui(bus_)](transfers::Cancel& cancel) {
            file_upload::upload_file_to_teacher(file, ip, ui, settings, &cancel);
        },
        &err);
    if (!started) {
        out("send file error: " + err);
        info(QStringLiteral("Gửi tệp"), QStringLiteral("Gửi thất bại: ") + q(err));
    }
}

}  // namespace noru
