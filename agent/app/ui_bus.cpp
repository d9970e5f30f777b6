#include "app/ui_bus.h"

#include <atomic>
#include <exception>

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/not_in_build.h"
#include "core/log.h"
#include "core/profile.h"
#include "messages/chat_window.h"
#include "messages/notice_dialog.h"
#include "restrictions/lock_screen.h"
#include "window/client_window.h"

namespace noru::app {

namespace {

std::atomic<UiBus*> g_bus{nullptr};

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// A box that does not block the GUI thread: the bus keeps delivering while it is open.
void open_box(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        box->open();  // window-modal to its parent
    } else {
        box->show();
        box->raise();
        box->activateWindow();
    }
}

}  // namespace

UiBus::UiBus(QObject* parent) : QObject(parent) {
    qRegisterMetaType<noru::ConnectionPtr>();
    qRegisterMetaType<noru::ConnectionPtr>("noru::ConnectionPtr");
    constexpr auto Q = Qt::QueuedConnection;
    connect(this, &UiBus::askAttend, this, &UiBus::onAskAttend, Q);
    connect(this, &UiBus::showNotice, this, &UiBus::onShowNotice, Q);
    connect(this, &UiBus::openExam, this, &UiBus::onOpenExam, Q);
    connect(this, &UiBus::showArea, this, &UiBus::onShowArea, Q);
    connect(this, &UiBus::hideArea, this, &UiBus::onHideArea, Q);
    connect(this, &UiBus::showStream, this, &UiBus::onShowStream, Q);
    connect(this, &UiBus::hideStream, this, &UiBus::onHideStream, Q);
    connect(this, &UiBus::showToast, this, &UiBus::onShowToast, Q);
    connect(this, &UiBus::hideToast, this, &UiBus::onHideToast, Q);
    connect(this, &UiBus::lockScreen, this, &UiBus::onLockScreen, Q);
    connect(this, &UiBus::callTeacher, this, &UiBus::onCallTeacher, Q);
    connect(this, &UiBus::sendFile, this, &UiBus::onSendFile, Q);
    connect(this, &UiBus::setSendFileEnabled, this, &UiBus::onSetSendFileEnabled, Q);
    connect(this, &UiBus::notify, this, &UiBus::onNotify, Q);
    connect(this, &UiBus::showProgress, this, &UiBus::onShowProgress, Q);
    connect(this, &UiBus::closeProgress, this, &UiBus::onCloseProgress, Q);
    connect(this, &UiBus::info, this, &UiBus::onInfo, Q);
    connect(this, &UiBus::chatOpen, this, &UiBus::onChatOpen, Q);
    connect(this, &UiBus::chatIncoming, this, &UiBus::onChatIncoming, Q);
    connect(this, &UiBus::showResult, this, &UiBus::onShowResult, Q);
    connect(this, &UiBus::uninstallClient, this, &UiBus::onUninstallClient, Q);
    g_bus.store(this);
}

UiBus::~UiBus() {
    UiBus* self = this;
    g_bus.compare_exchange_strong(self, nullptr);
    if (group_popup_) delete group_popup_.data();
    if (attend_dlg_) delete attend_dlg_.data();
    for (auto& [key, dlg] : progress_)
        if (dlg) delete dlg.data();
}

UiBus* UiBus::instance() { return g_bus.load(); }

void UiBus::set_connection(ConnectionPtr sock, const std::string& server_ip) {
    std::lock_guard<std::mutex> lk(refs_mutex_);
    sock_ref_ = std::move(sock);
    server_ip_ = server_ip;
}

ConnectionPtr UiBus::sock_ref() const {
    std::lock_guard<std::mutex> lk(refs_mutex_);
    return sock_ref_;
}

std::string UiBus::server_ip() const {
    std::lock_guard<std::mutex> lk(refs_mutex_);
    return server_ip_;
}

void UiBus::set_uninstall_handler(std::function<void()> handler) {
    uninstall_handler_ = std::move(handler);
}

QProgressDialog* UiBus::progress_dialog(const QString& key) const {
    auto it = progress_.find(key);
    return it == progress_.end() ? nullptr : it->second.data();
}

bool UiBus::send_chat(const QString& text) {
    const ConnectionPtr sock = sock_ref();
    if (!sock || text.trimmed().isEmpty()) return false;
    std::string err;
    if (!sock->write(chat_wire_line(text), &err)) {
        out("send [CHAT] err: " + err);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- attendance

void UiBus::onAskAttend(const QString& default_name, noru::ConnectionPtr sock) {
    if (attend_dlg_) {
        attend_dlg_->raise();
        attend_dlg_->activateWindow();
        return;
    }
    auto* dlg = new QDialog(nullptr);
    dlg->setObjectName("attendDialog");
    dlg->setWindowTitle(QStringLiteral("Điểm danh"));
    dlg->setFixedSize(420, 220);
    dlg->setWindowFlags(dlg->windowFlags() | Qt::WindowStaysOnTopHint);
    dlg->setAttribute(Qt::WA_DeleteOnClose);

    auto* lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(20, 20, 20, 20);
    lay->setSpacing(15);

    auto* head = new QLabel(QStringLiteral("📋 ĐIỂM DANH"), dlg);
    head->setAlignment(Qt::AlignCenter);
    head->setStyleSheet("font-size: 18pt; font-weight: 600;");
    lay->addWidget(head);

    auto* prompt = new QLabel(QStringLiteral("Vui lòng nhập họ và tên của bạn"), dlg);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setStyleSheet("font-size: 11pt; color: #555;");
    lay->addWidget(prompt);

    auto* edit = new QLineEdit(default_name, dlg);
    edit->setObjectName("attendName");
    edit->setPlaceholderText(QStringLiteral("Ví dụ: Nguyễn Văn A"));
    edit->setStyleSheet("font-size: 14pt; padding: 8px;");
    lay->addWidget(edit);

    auto* btn = new QPushButton(QStringLiteral("XÁC NHẬN"), dlg);
    btn->setObjectName("attendSubmit");
    // Not a default button: Enter in the field submits once, through returnPressed.
    btn->setAutoDefault(false);
    btn->setDefault(false);
    btn->setStyleSheet(
        "QPushButton { font-size: 13pt; padding: 10px; background: #2d89ef; color: white; "
        "border-radius: 6px; }"
        "QPushButton:hover { background: #1b5fab; }");
    lay->addWidget(btn);

    connect(btn, &QPushButton::clicked, dlg, [this, dlg, sock] { submit_attend(dlg, sock); });
    connect(edit, &QLineEdit::returnPressed, dlg, [this, dlg, sock] { submit_attend(dlg, sock); });
    connect(dlg, &QDialog::finished, this, [this, dlg] {
        if (attend_dlg_ == dlg) attend_dlg_ = nullptr;
    });

    attend_dlg_ = dlg;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void UiBus::submit_attend(QDialog* dlg, const ConnectionPtr& sock) {
    auto* edit = dlg->findChild<QLineEdit*>("attendName");
    const QString name = edit ? edit->text().trimmed() : QString();
    if (name.isEmpty()) {
        open_box(QMessageBox::Warning, QStringLiteral("Thiếu thông tin"),
                 QStringLiteral("Bạn chưa nhập tên."), dlg);
        return;
    }
    if (dlg->property("submitted").toBool()) return;  // a second Enter before the close
    dlg->setProperty("submitted", true);
    const std::string n = utf8(name);
    std::string err = "not connected";
    if (!sock || !sock->write("[ATTEND]" + n + "\n", &err)) out("send ATTEND err: " + err);
    apply_display_name_and_persist(n);
    dlg->accept();
    dlg->close();
}

// ---------------------------------------------------------------- notices and viewers

void UiBus::onShowNotice(const QString& title, const QString& message, int timeout_ms) {
    try {
        auto* dlg = new BigNoticeDialog(title, message, timeout_ms, ClientWindow::instance());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QDialog> ptr(dlg);
        notices_.push_back(ptr);
        auto forget = [this, dlg] {
            for (auto it = notices_.begin(); it != notices_.end();) {
                if (it->isNull() || it->data() == dlg)
                    it = notices_.erase(it);
                else
                    ++it;
            }
        };
        connect(dlg, &QDialog::finished, this, forget);
        connect(dlg, &QObject::destroyed, this, forget);
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
    } catch (const std::exception& e) {
        out(std::string("showNotice err: ") + e.what());
    }
}

void UiBus::onOpenExam(const QString& url, noru::ConnectionPtr, const QString&) {
    not_in_build("bài thi", "__exam_open__|" + utf8(url));
}

void UiBus::onShowArea() { not_in_build("xem vùng màn hình", "showArea"); }
void UiBus::onHideArea() { not_in_build("xem vùng màn hình", "hideArea"); }
void UiBus::onShowStream() { not_in_build("xem màn hình giáo viên", "showStream"); }
void UiBus::onHideStream() { not_in_build("xem màn hình giáo viên", "hideStream"); }
void UiBus::onShowResult(const QString&) { not_in_build("kết quả bài thi", "showResult"); }

// ---------------------------------------------------------------- toast

void UiBus::onShowToast(const QString& title, const QString& body) {
    onHideToast();

    auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::NoDropShadowWindowHint);
    w->setObjectName("toast");
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(8, 8, 8, 8);

    auto* panel = new QFrame(w);
    panel->setObjectName("toastPanel");
    panel->setStyleSheet(
        "QFrame#toastPanel { background: rgba(255, 255, 255, 230); border-radius: 8px; "
        "padding: 8px; border: 1px solid #3498db; font-size: 14pt; }");
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(8, 8, 8, 8);
    const QString t = title.trimmed();
    const QString b = body.trimmed();
    auto* tl = new QLabel(t.isEmpty() ? QStringLiteral("Thông báo") : t, panel);
    tl->setObjectName("toastTitle");
    tl->setStyleSheet("font-weight: 600; color: #1f4e79; font-size: 14pt;");
    auto* bl = new QLabel(b.isEmpty() ? QStringLiteral("...") : b, panel);
    bl->setObjectName("toastBody");
    bl->setStyleSheet("color: #333333; font-size: 14pt;");
    bl->setWordWrap(true);
    inner->addWidget(tl);
    inner->addWidget(bl);
    outer->addWidget(panel);

    w->setMinimumWidth(260);
    w->adjustSize();
    if (QScreen* scr = QGuiApplication::primaryScreen()) {
        const QRect geo = scr->availableGeometry();
        w->move(geo.right() - w->width() - 20, geo.bottom() - w->height() - 20);
    }
    w->show();
    group_popup_ = w;
}

void UiBus::onHideToast() {
    if (group_popup_) {
        QWidget* w = group_popup_;
        group_popup_ = nullptr;
        w->close();
    }
}

// ---------------------------------------------------------------- lock, raise hand, files

void UiBus::onLockScreen(bool lock) {
    try {
        if (lock)
            LockOverlayManager::instance()->lock();
        else
            LockOverlayManager::instance()->unlock();
    } catch (const std::exception& e) {
        out(std::string("[ui] lockScreen err: ") + e.what());
    }
}

void UiBus::onCallTeacher() {
    std::string err;
    if (!send_cmd_to_server("__raise_hand__", &err))
        open_box(QMessageBox::Warning, QStringLiteral("Gọi giáo viên"),
                 QStringLiteral("Lỗi: ") + QString::fromStdString(err), nullptr);
}

void UiBus::onSendFile(const QString& path) {
    ClientWindow* w = ClientWindow::instance();
    if (w && !w->send_file_allowed()) {
        emit info(QStringLiteral("Gửi tệp"), QStringLiteral("Giáo viên đang chặn chức năng gửi tệp."));
        return;
    }
    // The upload to the teacher is not part of this build: tell the student it did not go.
    const std::string why = "chức năng gửi tệp chưa có trong bản này";
    out("send file error: " + why + " (" + utf8(path) + ")");
    emit info(QStringLiteral("Gửi tệp"), QStringLiteral("Gửi thất bại: ") + QString::fromStdString(why));
}

void UiBus::onSetSendFileEnabled(bool enabled) {
    try {
        ClientWindow* w = ClientWindow::instance();
        if (!w) throw std::runtime_error("main window not ready");
        w->set_send_file_enabled(enabled);
    } catch (const std::exception& e) {
        out(std::string("setSendFileEnabled err: ") + e.what());
    }
}

// ---------------------------------------------------------------- progress and boxes

void UiBus::onShowProgress(const QString& key, const QString& title, const QString& message) {
    QTimer::singleShot(0, this, [this, key, title, message] {
        QPointer<QProgressDialog>& slot = progress_[key];
        if (!slot) {
            auto* dlg = new QProgressDialog(message, QString(), 0, 0, nullptr);
            dlg->setWindowTitle(title);
            dlg->setCancelButton(nullptr);
            dlg->setModal(false);
            dlg->setAutoClose(false);
            dlg->setAutoReset(false);
            dlg->setMinimumDuration(0);
            dlg->resize(380, 100);
            slot = dlg;
            dlg->show();
            return;
        }
        slot->setWindowTitle(title);
        slot->setLabelText(message);
        if (slot->isHidden()) slot->show();
    });
}

void UiBus::onCloseProgress(const QString& key) {
    QTimer::singleShot(0, this, [this, key] {
        auto it = progress_.find(key);
        if (it == progress_.end()) return;
        QPointer<QProgressDialog> dlg = it->second;
        progress_.erase(it);
        if (dlg) {
            dlg->close();
            dlg->deleteLater();
        }
    });
}

void UiBus::show_info_box(const QString& title, const QString& text) {
    QTimer::singleShot(0, this, [title, text] { open_box(QMessageBox::Information, title, text, nullptr); });
}

void UiBus::onNotify(const QString& title, const QString& message) { show_info_box(title, message); }
void UiBus::onInfo(const QString& title, const QString& message) { show_info_box(title, message); }

// ---------------------------------------------------------------- chat

void UiBus::install_chat_sender(bool only_if_missing) {
    ChatWindow* w = ChatWindow::instance();
    if (only_if_missing && w->has_send_callback()) return;
    w->set_send_callback([this](const QString& text) { return send_chat(text); });
}

void UiBus::onChatOpen() {
    install_chat_sender(false);
    ChatWindow* w = ChatWindow::instance();
    w->show();
    w->raise();
    w->activateWindow();
}

void UiBus::onChatIncoming(const QString& message) {
    install_chat_sender(true);
    ChatWindow* w = ChatWindow::instance();
    w->append_teacher(message);
    w->show();
    w->raise();
    w->activateWindow();
}

// ---------------------------------------------------------------- uninstall

void UiBus::onUninstallClient() {
    QTimer::singleShot(100, this, [this] {
        if (uninstall_handler_)
            uninstall_handler_();
        else
            not_in_build("gỡ cài đặt", "UNINSTALL_CLIENT");
    });
}

}  // namespace noru::app
