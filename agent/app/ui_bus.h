#pragma once
// UiBus: the one way from other threads to the windows. Created on the GUI thread; its
// signals may be emitted from any thread and are connected to its own handlers with
// Qt::QueuedConnection, so the handlers run on the GUI thread in the order of emission.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/connection.h"

class QProgressDialog;
class QWidget;

Q_DECLARE_METATYPE(noru::ConnectionPtr)

namespace noru::app {

class UiBus : public QObject {
    Q_OBJECT

public:
    explicit UiBus(QObject* parent = nullptr);
    ~UiBus() override;

    // The bus of the process, or nullptr before it is created / after it is gone.
    static UiBus* instance();

    // Set by the control loop on every new connection: the chat socket and the console's
    // address. Never cleared on a loss, so chat goes to the newest connection.
    void set_connection(ConnectionPtr sock, const std::string& server_ip);
    ConnectionPtr sock_ref() const;
    std::string server_ip() const;

    // The chat window's send function: writes "[CHAT] " + escaped text on the chat socket.
    // False when nothing left the computer (no connection yet, closed, write failed, blank).
    bool send_chat(const QString& text);

    // The uninstall that `uninstallClient` runs 100 ms later (set by the start-up code);
    // without one the request is printed as not available.
    void set_uninstall_handler(std::function<void()> handler);

    // For the widget tests and for raising existing popups.
    QDialog* attend_dialog() const { return attend_dlg_; }
    QWidget* toast() const { return group_popup_; }
    QProgressDialog* progress_dialog(const QString& key) const;
    int open_notice_count() const { return static_cast<int>(notices_.size()); }

signals:
    void askAttend(const QString& default_name, noru::ConnectionPtr sock);
    void showNotice(const QString& title, const QString& message, int timeout_ms);
    void openExam(const QString& url, noru::ConnectionPtr sock, const QString& class_name);
    void showArea();
    void hideArea();
    void showStream();
    void hideStream();
    void showToast(const QString& title, const QString& body);
    void hideToast();
    void lockScreen(bool lock);
    void callTeacher();
    void sendFile(const QString& path);
    void setSendFileEnabled(bool enabled);
    void notify(const QString& title, const QString& message);
    void showProgress(const QString& key, const QString& title, const QString& message);
    void closeProgress(const QString& key);
    void info(const QString& title, const QString& message);
    void chatOpen();
    void chatIncoming(const QString& message);
    void showResult(const QString& b64);
    void uninstallClient();

private slots:
    void onAskAttend(const QString& default_name, noru::ConnectionPtr sock);
    void onShowNotice(const QString& title, const QString& message, int timeout_ms);
    void onOpenExam(const QString& url, noru::ConnectionPtr sock, const QString& class_name);
    void onShowArea();
    void onHideArea();
    void onShowStream();
    void onHideStream();
    void onShowToast(const QString& title, const QString& body);
    void onHideToast();
    void onLockScreen(bool lock);
    void onCallTeacher();
    void onSendFile(const QString& path);
    void onSetSendFileEnabled(bool enabled);
    void onNotify(const QString& title, const QString& message);
    void onShowProgress(const QString& key, const QString& title, const QString& message);
    void onCloseProgress(const QString& key);
    void onInfo(const QString& title, const QString& message);
    void onChatOpen();
    void onChatIncoming(const QString& message);
    void onShowResult(const QString& b64);
    void onUninstallClient();

private:
    void submit_attend(QDialog* dlg, const ConnectionPtr& sock);
    void show_info_box(const QString& title, const QString& text);
    void install_chat_sender(bool only_if_missing);

    QPointer<QDialog> attend_dlg_;
    std::vector<QPointer<QDialog>> notices_;
    QPointer<QWidget> group_popup_;
    std::map<QString, QPointer<QProgressDialog>> progress_;

    mutable std::mutex refs_mutex_;
    ConnectionPtr sock_ref_;
    std::string server_ip_;

    std::function<void()> uninstall_handler_;
};

}  // namespace noru::app
