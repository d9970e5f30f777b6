#include "system/admin_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/gui_thread.h"
#include "system/admin_password.h"

namespace noru {

namespace {

QLineEdit* password_field(QWidget* parent, const QString& placeholder = QString()) {
    auto* e = new QLineEdit(parent);
    e->setEchoMode(QLineEdit::Password);
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

std::string utf8(const QLineEdit* e) {
    return e->text().toStdString();
}

}  // namespace

AdminGateDialog::AdminGateDialog(GateKind kind) : QDialog(nullptr) {
    assert_gui_thread("AdminGateDialog");
    const bool reselect = kind == GateKind::reselect;
    setWindowTitle(reselect ? QStringLiteral("Xác thực đổi máy chủ")
                            : QStringLiteral("Xác thực gỡ cài đặt"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(reselect ? QStringLiteral("Nhập mật khẩu quản trị để đổi máy chủ:")
                                  : QStringLiteral("Nhập mật khẩu quản trị để gỡ cài đặt:"),
                         this);
    password_ = password_field(this);
    auto* verify_row = new QHBoxLayout();
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    change_ = new QPushButton(QStringLiteral("Đổi mật khẩu"), this);
    cancel_ = new QPushButton(QStringLiteral("Hủy"), this);
    verify_row->addWidget(ok_);
    verify_row->addWidget(change_);
    verify_row->addStretch(1);
    verify_row->addWidget(cancel_);
    layout->addWidget(prompt_);
    layout->addWidget(password_);
    layout->addLayout(verify_row);

    change_area_ = new QWidget(this);
    auto* change_layout = new QVBoxLayout(change_area_);
    change_layout->setContentsMargins(0, 0, 0, 0);
    change_layout->addWidget(new QLabel(QStringLiteral("Đổi mật khẩu quản trị:"), change_area_));
    current_ = password_field(change_area_, QStringLiteral("Mật khẩu hiện tại"));
    new_ = password_field(change_area_, QStringLiteral("Mật khẩu mới"));
    repeat_ = password_field(change_area_, QStringLiteral("Nhập lại mật khẩu mới"));
    change_layout->addWidget(current_);
    change_layout->addWidget(new_);
    change_layout->addWidget(repeat_);
    auto* change_row = new QHBoxLayout();
    save_ = new QPushButton(QStringLiteral("Lưu"), change_area_);
    back_ = new QPushButton(QStringLiteral("Quay lại"), change_area_);
    change_row->addWidget(save_);
    change_row->addStretch(1);
    change_row->addWidget(back_);
    change_layout->addLayout(change_row);
    layout->addWidget(change_area_);
    change_area_->hide();
    ok_->setDefault(true);

    connect(ok_, &QPushButton::clicked, this, &AdminGateDialog::on_ok);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(change_, &QPushButton::clicked, this, [this] { show_change_mode(true); });
    connect(back_, &QPushButton::clicked, this, [this] { show_change_mode(false); });
    connect(save_, &QPushButton::clicked, this, &AdminGateDialog::on_save);
}

bool AdminGateDialog::in_change_mode() const {
    return !change_area_->isHidden();
}

void AdminGateDialog::show_change_mode(bool change) {
    assert_gui_thread("AdminGateDialog::show_change_mode");
    for (QWidget* w : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(ok_), static_cast<QWidget*>(change_),
                       static_cast<QWidget*>(cancel_)})
        w->setVisible(!change);
    change_area_->setVisible(change);
    // Return presses the button of the mode on screen.
    ok_->setDefault(!change);
    save_->setDefault(change);
    if (change)
        current_->setFocus();
    else
        password_->setFocus();
}

void AdminGateDialog::on_ok() {
    assert_gui_thread("AdminGateDialog::on_ok");
    if (AdminPassword::verify(utf8(password_))) {
        accept();
        return;
    }
    QMessageBox::warning(this, QStringLiteral("Sai mật khẩu"),
                         QStringLiteral("Mật khẩu không đúng."));
}

void AdminGateDialog::on_save() {
    assert_gui_thread("AdminGateDialog::on_save");
    const std::string current = utf8(current_);
    const QString fresh = new_->text();
    const QString again = repeat_->text();
    if (!AdminPassword::verify(current)) {
        QMessageBox::warning(this, QStringLiteral("Sai mật khẩu"),
                             QStringLiteral("Mật khẩu hiện tại không đúng."));
        return;
    }
    if (fresh.isEmpty() || again.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Thiếu thông tin"),
                             QStringLiteral("Vui lòng nhập đầy đủ mật khẩu mới."));
        return;
    }
    if (fresh != again) {
        QMessageBox::warning(this, QStringLiteral("Không khớp"),
                             QStringLiteral("Hai lần nhập mật khẩu mới không khớp."));
        return;
    }
    if (fresh.toUcs4().size() < 6) {  // characters, not UTF-16 units
        QMessageBox::warning(this, QStringLiteral("Yếu"),
                             QStringLiteral("Mật khẩu mới phải từ 6 ký tự trở lên."));
        return;
    }
    if (fresh.toStdString() == current) {
        QMessageBox::information(this, QStringLiteral("Không thay đổi"),
                                 QStringLiteral("Mật khẩu mới trùng mật khẩu cũ."));
        return;
    }
    // A profile that cannot be written keeps the old password: say so, and stay here.
    if (!AdminPassword::change(fresh.toStdString())) {
        QMessageBox::critical(this, QStringLiteral("Lỗi"),
                              QStringLiteral("Không lưu được mật khẩu quản trị vào hồ sơ; mật "
                                             "khẩu chưa được đổi."));
        return;
    }
    QMessageBox::information(this, QStringLiteral("Thành công"),
                             QStringLiteral("Đã đổi mật khẩu quản trị."));
    for (QLineEdit* e : {password_, current_, new_, repeat_}) e->clear();
    show_change_mode(false);
}

bool admin_gate_dialog(GateKind kind) {
    assert_gui_thread("admin_gate_dialog");
    AdminGateDialog dlg(kind);
    return dlg.exec() == QDialog::Accepted;
}

bool admin_gate_dialog_for_reselect() {
    return admin_gate_dialog(GateKind::reselect);
}

bool admin_gate_dialog_for_uninstall() {
    return admin_gate_dialog(GateKind::uninstall);
}

}  // namespace noru
