#include "messages/chat.h"

#include <string>

#include "core/connection_registry.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "messages/chat_window.h"

namespace noru {

bool send_chat(ConnectionRegistry& connections, const QString& text) {
    const ConnectionPtr sock = connections.current();
    if (!sock || text.trimmed().isEmpty()) return false;
    std::string err;
    if (!sock->write(chat_wire_line(text), &err)) {
        out("send [CHAT] err: " + err);
        return false;
    }
    return true;
}

Chat::Chat(ConnectionRegistry& connections, QObject* parent)
    : QObject(parent), connections_(connections) {}

void Chat::install_sender(bool only_if_missing) {
    ChatWindow* w = ChatWindow::instance();
    if (only_if_missing && w->has_send_callback()) return;
    w->set_send_callback([this](const QString& text) { return send_chat(connections_, text); });
}

void Chat::open() {
    assert_gui_thread("Chat::open");
    install_sender(false);
    ChatWindow* w = ChatWindow::instance();
    w->show();
    w->raise();
    w->activateWindow();
}

void Chat::incoming(const QString& message) {
    assert_gui_thread("Chat::incoming");
    install_sender(true);
    ChatWindow* w = ChatWindow::instance();
    w->append_teacher(message);
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace noru
