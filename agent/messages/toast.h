#pragma once
// The toast of the listen and group voice modes: a small frameless window at the bottom
// right of the work area that stays until it is hidden or replaced. One at a time.

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace noru {

class Toast : public QObject {  // one per process, owned by the app
    Q_OBJECT

  public:
    explicit Toast(QObject* parent = nullptr);
    ~Toast() override;

    // The toast that is shown, or nullptr.
    QWidget* widget() const;

  public slots:
    // Replaces the toast that is shown, if any; a blank title shows "Thông báo", a blank
    // body "...".
    void show(const QString& title, const QString& body);
    // Closes the toast; nothing happens when none is shown.
    void hide();

  private:
    QPointer<QWidget> popup_;
};

}  // namespace noru
