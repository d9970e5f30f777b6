#pragma once
// The viewers the bus shows and hides on the GUI thread: the teacher's screen and the
// screen area.

#include <QObject>

namespace noru {

class Viewers : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  public slots:
    void showStream();
    void hideStream();
    void showArea();
    void hideArea();
};

}  // namespace noru
