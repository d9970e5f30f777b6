#pragma once
// The teacher's notices: each one a BigNoticeDialog of its own, several open at once.

#include <vector>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace noru {

class Notices : public QObject {
    Q_OBJECT
  public:
    // `parent_window`: the window the dialogs centre on (the main window), may be null.
    explicit Notices(QWidget* parent_window = nullptr, QObject* parent = nullptr);

    int open_count() const { return static_cast<int>(open_.size()); }

  public slots:
    void show(const QString& title, const QString& message, int timeout_ms);

  private:
    QPointer<QWidget> parent_window_;
    std::vector<QPointer<QDialog>> open_;
};

}  // namespace noru
