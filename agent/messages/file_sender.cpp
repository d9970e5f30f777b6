#include "messages/file_sender.h"

#include <string>

#include "core/gui_thread.h"
#include "core/log.h"

namespace noru {

FileSender::FileSender(std::function<bool()> allowed,
                       std::function<void(const QString&, const QString&)> info, QObject* parent)
    : QObject(parent), allowed_(std::move(allowed)), info_(std::move(info)) {}

void FileSender::send(const QString& path) {
    assert_gui_thread("FileSender::send");
    if (allowed_ && !allowed_()) {
        info_(QStringLiteral("Gửi tệp"), QStringLiteral("Giáo viên đang chặn chức năng gửi tệp."));
        return;
    }
    // The upload to the teacher is not part of this build: tell the student it did not go.
    const std::string why = "chức năng gửi tệp chưa có trong bản này";
    out("send file error: " + why + " (" + path.toUtf8().toStdString() + ")");
    info_(QStringLiteral("Gửi tệp"),
          QStringLiteral("Gửi thất bại: ") + QString::fromStdString(why));
}

}  // namespace noru
