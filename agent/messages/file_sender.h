#pragma once
// The student's "send file to the teacher": the bus's sendFile lands here, on the GUI thread;
// the upload itself runs on a transfer thread and answers through the bus.

#include <functional>

#include <QObject>
#include <QString>

#include "messages/file_upload.h"

namespace noru {

class FileSender : public QObject {
    Q_OBJECT
  public:
    // `allowed`: whether the teacher lets files be sent now (the main window's state);
    // `info`: how the GUI thread's own answers are told to the student. `settings`: the
    // console's port and the time limit of the upload.
    FileSender(std::function<bool()> allowed,
               std::function<void(const QString&, const QString&)> info,
               file_upload::SendSettings settings = {}, QObject* parent = nullptr);

  public slots:
    void send(const QString& path);

  private:
    std::function<bool()> allowed_;
    std::function<void(const QString&, const QString&)> info_;
    file_upload::SendSettings settings_;
};

// The upload's boxes through the bus of the process (nothing when it is gone).
file_upload::UploadUi bus_upload_ui();

}  // namespace noru
