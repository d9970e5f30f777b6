#pragma once
// The admin gate: a modal dialog that asks for the administrator password before the
// change-server and uninstall workflows, and in which the administrator may change it.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace noru {

enum class GateKind { reselect, uninstall };

class AdminGateDialog : public QDialog {
    Q_OBJECT
  public:
    // Without parent; in verify mode.
    explicit AdminGateDialog(GateKind kind);

    bool in_change_mode() const;

    // The widgets, for tests.
    QLabel* prompt() const { return prompt_; }
    QLineEdit* password() const { return password_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* change_button() const { return change_; }
    QPushButton* cancel_button() const { return cancel_; }
    QWidget* change_area() const { return change_area_; }
    QLineEdit* current_password() const { return current_; }
    QLineEdit* new_password() const { return new_; }
    QLineEdit* repeat_password() const { return repeat_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* back_button() const { return back_; }

  private:
    void on_ok();
    void on_save();
    void show_change_mode(bool change);

    QLabel* prompt_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* change_area_ = nullptr;
    QLineEdit* current_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* back_ = nullptr;
};

// Shows the gate (its own event loop, GUI thread) and tells whether the administrator passed.
bool admin_gate_dialog(GateKind kind);
bool admin_gate_dialog_for_reselect();
bool admin_gate_dialog_for_uninstall();

}  // namespace noru
