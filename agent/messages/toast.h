#pragma once
// The small always-on-top note at the bottom right of the work area (group voice shows who
// is talking in it). One at a time: a new one replaces the old.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace noru {

class Toast : public QObject {
    Q_OBJECT
  public:
    explicit Toast(QObject* parent = nullptr);
    ~Toast() override;

    QWidget* widget() const { return widget_; }

  public slots:
    void show(const QString& title, const QString& body);
    void hide();

  private:
    QPointer<QWidget> widget_;
};

}  // namespace noru
