#pragma once
// The teacher's chat as the bus drives it: opening the window and the teacher's messages.
// What the student types goes out on the current control connection.

#include <QObject>
#include <QString>

namespace noru {

class ConnectionRegistry;

// "[CHAT] " + the escaped text on the registry's current connection. False when nothing
// left the computer (no connection, closed, write failed, blank text).
bool send_chat(ConnectionRegistry& connections, const QString& text);

class Chat : public QObject {
    Q_OBJECT
  public:
    explicit Chat(ConnectionRegistry& connections, QObject* parent = nullptr);

  public slots:
    void open();
    void incoming(const QString& message);

  private:
    void install_sender(bool only_if_missing);
    ConnectionRegistry& connections_;
};

}  // namespace noru
