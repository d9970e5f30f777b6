#pragma once
// The student's "send file to the teacher".

#include <functional>

#include <QObject>
#include <QString>

namespace noru {

class FileSender : public QObject {
    Q_OBJECT
  public:
    // `allowed`: whether the teacher lets files be sent now (the main window's state);
    // `info`: how the outcome is told to the student.
    FileSender(std::function<bool()> allowed,
               std::function<void(const QString&, const QString&)> info, QObject* parent = nullptr);

  public slots:
    void send(const QString& path);

  private:
    std::function<bool()> allowed_;
    std::function<void(const QString&, const QString&)> info_;
};

}  // namespace noru
