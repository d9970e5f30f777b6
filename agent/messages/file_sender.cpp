#include "messages/file_sender.h"

#include <string>

#include "core/connection.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/server_state.h"
#include "core/ui_bus.h"
#include "messages/transfers.h"

namespace noru {

namespace {

// The console's address: the peer of the current control connection, else the address the
// agent last connected to.
std::string teacher_address() {
    if (ConnectionPtr c = current_sock()) return c->peer_ip();
    return server_ip();
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

file_upload::UploadUi bus_upload_ui() {
    file_upload::UploadUi ui;
    ui.info = [](const std::string& title, const std::string& text) {
        if (UiBus* bus = UiBus::instance()) emit bus->info(q(title), q(text));
    };
    ui.show_progress = [](const std::string& key, const std::string& title,
                          const std::string& text) {
        if (UiBus* bus = UiBus::instance()) emit bus->showProgress(q(key), q(title), q(text));
    };
    ui.close_progress = [](const std::string& key) {
        if (UiBus* bus = UiBus::instance()) emit bus->closeProgress(q(key));
    };
    return ui;
}

FileSender::FileSender(std::function<bool()> allowed,
                       std::function<void(const QString&, const QString&)> info,
                       file_upload::SendSettings settings, QObject* parent)
    : QObject(parent), allowed_(std::move(allowed)), info_(std::move(info)), settings_(settings) {}

void FileSender::send(const QString& path) {
    assert_gui_thread("FileSender::send");
    if (allowed_ && !allowed_()) {
        info_(QStringLiteral("Gửi tệp"), QStringLiteral("Giáo viên đang chặn chức năng gửi tệp."));
        return;
    }
    const std::string file = path.toStdString();
    const std::string ip = teacher_address();
    const file_upload::SendSettings settings = settings_;
    std::string err;
    const bool started = transfers::start(
        "send file",
        [file, ip, settings](transfers::Cancel& cancel) {
            file_upload::upload_file_to_teacher(file, ip, bus_upload_ui(), settings, &cancel);
        },
        &err);
    if (!started) {
        out("send file error: " + err);
        info_(QStringLiteral("Gửi tệp"), QStringLiteral("Gửi thất bại: ") + q(err));
    }
}

}  // namespace noru
