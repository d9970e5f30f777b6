#pragma once
// The student's "send file to the teacher": the bus's sendFile lands here, on the GUI thread;
// the upload itself runs on a transfer thread and answers through the bus.

#include <functional>

#include <QObject>
#include <QString>

#include "messages/file_upload.h"

namespace noru {

class ConnectionRegistry;
class UiBus;

class FileSender : public QObject {
    Q_OBJECT
  public:
    // `allowed`: whether the teacher lets files be sent now (the main window's state);
    // `bus` (may be null): where the answers and the upload's boxes go; `connections`: the
    // console's address. `settings`: the console's port and the time limit of the upload.
    FileSender(std::function<bool()> allowed, UiBus* bus, ConnectionRegistry& connections,
               file_upload::SendSettings settings = {}, QObject* parent = nullptr);

  public slots:
    void send(const QString& path);

  private:
    void info(const QString& title, const QString& text);

    std::function<bool()> allowed_;
    UiBus* bus_;
    ConnectionRegistry& connections_;
    file_upload::SendSettings settings_;
};

// The upload's boxes through `bus` (nothing when it is null).
file_upload::UploadUi bus_upload_ui(UiBus* bus);

}  // namespace noru
