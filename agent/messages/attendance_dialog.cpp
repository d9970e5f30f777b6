#include "messages/attendance_dialog.h"

#include <string>

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/gui_thread.h"
#include "core/log.h"
#include "core/profile.h"

namespace noru {

namespace {

// Enter in the field submits through the field's returnPressed and nothing else. The field
// passes the key on to the dialog, and QDialog's own Enter handling presses the first default
// button among all its descendants: once the warning box (a child of the dialog) is open, that
// is the box's OK, so the Enter that opened the box would close it again at once.
class AttendDialog : public QDialog {
  public:
    AttendDialog() : QDialog(nullptr) {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

}  // namespace

Attendance::Attendance(QObject* parent) : QObject(parent) {}

Attendance::~Attendance() {
    if (dlg_) delete dlg_.data();
}

QDialog* Attendance::dialog() const {
    return dlg_;
}

void Attendance::ask(const QString& default_name, noru::ConnectionPtr sock) {
    assert_gui_thread("Attendance::ask");
    if (dlg_) {
        dlg_->raise();
        dlg_->activateWindow();
        return;
    }
    auto* dlg = new AttendDialog();
    dlg->setObjectName("attendDialog");
    dlg->setWindowTitle(QStringLiteral("Điểm danh"));
    dlg->setFixedSize(420, 220);
    dlg->setWindowFlags(dlg->windowFlags() | Qt::WindowStaysOnTopHint);
    dlg->setAttribute(Qt::WA_DeleteOnClose);

    auto* lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(20, 20, 20, 20);
    lay->setSpacing(15);

    auto* head = new QLabel(QStringLiteral("📋 ĐIỂM DANH"), dlg);
    head->setAlignment(Qt::AlignCenter);
    head->setStyleSheet("font-size: 18pt; font-weight: 600;");
    lay->addWidget(head);

    auto* prompt = new QLabel(QStringLiteral("Vui lòng nhập họ và tên của bạn"), dlg);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setStyleSheet("font-size: 11pt; color: #555;");
    lay->addWidget(prompt);

    auto* edit = new QLineEdit(default_name, dlg);
    edit->setObjectName("attendName");
    edit->setMaxLength(kAttendanceNameMax);
    edit->setPlaceholderText(QStringLiteral("Ví dụ: Nguyễn Văn A"));
    edit->setStyleSheet("font-size: 14pt; padding: 8px;");
    lay->addWidget(edit);

    auto* btn = new QPushButton(QStringLiteral("XÁC NHẬN"), dlg);
    btn->setObjectName("attendSubmit");
    // Not a default button: Enter in the field submits once, through returnPressed.
    btn->setAutoDefault(false);
    btn->setDefault(false);
    btn->setStyleSheet(
        "QPushButton { font-size: 13pt; padding: 10px; background: #2d89ef; color: white; "
        "border-radius: 6px; }"
        "QPushButton:hover { background: #1b5fab; }");
    lay->addWidget(btn);

    connect(btn, &QPushButton::clicked, dlg, [this, dlg, sock] { submit(dlg, sock); });
    connect(edit, &QLineEdit::returnPressed, dlg, [this, dlg, sock] { submit(dlg, sock); });
    connect(dlg, &QDialog::finished, this, [this, dlg] {
        if (dlg_ == dlg) dlg_ = nullptr;
    });

    dlg_ = dlg;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void Attendance::submit(QDialog* dlg, const ConnectionPtr& sock) {
    assert_gui_thread("Attendance::submit");
    auto* edit = dlg->findChild<QLineEdit*>("attendName");
    const QString name = edit ? edit->text().trimmed() : QString();
    if (name.isEmpty()) {
        // Window-modal to the dialog, without blocking the GUI thread.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Thiếu thông tin"),
                                    QStringLiteral("Bạn chưa nhập tên."), QMessageBox::Ok, dlg);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (dlg->property("submitted").toBool()) return;  // a second Enter before the close
    dlg->setProperty("submitted", true);
    const std::string n = name.toUtf8().toStdString();
    std::string err = "not connected";
    if (!sock || !sock->write("[ATTEND]" + n + "\n", &err)) out("send ATTEND err: " + err);
    apply_display_name_and_persist(n);
    emit displayNameChanged(name);
    dlg->accept();
    dlg->close();
}

}  // namespace noru
