#pragma once
// A large, non-modal, always-on-top notice from the teacher that the student closes with one
// button. Several can be open at once.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;

namespace noru {

class BigNoticeDialog : public QDialog {
    Q_OBJECT
  public:
    // time_out_ms > 0 closes the dialog after that long; 0 keeps it until closed.
    BigNoticeDialog(const QString& title, const QString& message, int time_out_ms = 0,
                    QWidget* parent = nullptr);

    // Top-left corner that centres `size` in `area` (integer halves of the differences).
    static QPoint centred_in(const QRect& area, const QSize& size);

    QLabel* title_label() const { return title_; }
    QLabel* message_label() const { return message_; }
    QPushButton* close_button() const { return close_; }

  private:
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace noru
