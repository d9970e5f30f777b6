#pragma once
// The attendance dialog: the student types a name, which goes to the console that asked
// ("[ATTEND]" + name + LF) and becomes the stored display name. One dialog at a time.

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/connection.h"

class QDialog;

namespace noru {

// The longest name the field takes: about what the main window's name label shows at its
// usual width (a full Vietnamese name is far shorter).
constexpr int kAttendanceNameMax = 60;

class Attendance : public QObject {  // one per process, owned by the app
    Q_OBJECT

  public:
    explicit Attendance(QObject* parent = nullptr);
    ~Attendance() override;

    // The open dialog, or nullptr.
    QDialog* dialog() const;

  signals:
    // The confirmed name, once stored (for the main window's label).
    void displayNameChanged(const QString& name);

  public slots:
    // Opens the dialog filled with `default_name`, answering on `sock`; raises the open one
    // instead when there is one.
    void ask(const QString& default_name, noru::ConnectionPtr sock);

  private:
    void submit(QDialog* dlg, const ConnectionPtr& sock);

    QPointer<QDialog> dlg_;
};

}  // namespace noru
