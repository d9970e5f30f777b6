#pragma once
// A large, non-modal, always-on-top notice from the teacher that the student closes with one
// button. Several can be open at once.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTextEdit>

class QLabel;
class QPushButton;
class QResizeEvent;

namespace noru {

// The notice's text: plain, read-only and selectable, centred, wrapped anywhere so that a
// long unbroken word cannot widen the dialog, and scrolled when it does not fit.
class NoticeText : public QTextEdit {
    Q_OBJECT
  public:
    explicit NoticeText(const QString& text, QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    // A short text sits in the middle of the height it is given, as a centred label would.
    void centre_vertically();
};

class BigNoticeDialog : public QDialog {
    Q_OBJECT
  public:
    // time_out_ms > 0 closes the dialog after that long; 0 keeps it until closed.
    BigNoticeDialog(const QString& title, const QString& message, int time_out_ms = 0,
                    QWidget* parent = nullptr);

    // Top-left corner that centres `size` in `area` (integer halves of the differences).
    static QPoint centred_in(const QRect& area, const QSize& size);

    QLabel* title_label() const { return title_; }
    NoticeText* message_label() const { return message_; }
    QPushButton* close_button() const { return close_; }

  private:
    QLabel* title_ = nullptr;
    NoticeText* message_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace noru
