#pragma once
// Information boxes and keyed progress dialogs that other threads ask for through the bus
// (transfers, results). None of them blocks the GUI thread.

#include <map>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace noru {

// A box that does not block the GUI thread: the bus keeps delivering while it is open.
// Window-modal to `parent` when one is given.
void open_box(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent);

class Boxes : public QObject {
    Q_OBJECT
  public:
    explicit Boxes(QObject* parent = nullptr);
    ~Boxes() override;

    QProgressDialog* progress_dialog(const QString& key) const;

  public slots:
    void info(const QString& title, const QString& message);
    void showProgress(const QString& key, const QString& title, const QString& message);
    void closeProgress(const QString& key);

  private:
    std::map<QString, QPointer<QProgressDialog>> progress_;
};

}  // namespace noru
