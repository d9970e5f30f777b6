#pragma once
// Attendance: the teacher asks for the student's name; the answer goes out on the connection
// that asked and becomes the display name.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/connection.h"

namespace noru {

class Attendance : public QObject {
    Q_OBJECT
  public:
    explicit Attendance(QObject* parent = nullptr);
    ~Attendance() override;

    QDialog* dialog() const { return dlg_; }

  public slots:
    // Opens the dialog, or raises the one already open.
    void ask(const QString& default_name, noru::ConnectionPtr sock);

  private:
    void submit(QDialog* dlg, const ConnectionPtr& sock);
    QPointer<QDialog> dlg_;
};

}  // namespace noru
