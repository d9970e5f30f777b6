#pragma once
// The viewers the bus shows and hides on the GUI thread: the teacher's screen and the
// screen area.

#include <QObject>

#include "core/stop.h"

namespace noru {

// The bus reaches these slots on the GUI thread; the viewers' starts wait for their windows
// (up to seconds), so the slots hand the work to a queue of their own, in order, and return.
// A hide or a new start ends the wait of the start before it instead of queueing behind it.
class Viewers : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Starts and stops not yet carried out (tests).
    size_t pending() const { return queue_.pending(); }

  public slots:
    void showStream();
    void hideStream();

  private:
    SerialQueue queue_;
};

}  // namespace noru
