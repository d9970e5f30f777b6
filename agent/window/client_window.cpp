#include "window/client_window.h"

#include <algorithm>
#include <exception>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QSizeGrip>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/connection_registry.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "platform/system_info.h"

#if __has_include("window/version.h")
#include "window/record_playback.h"
#include "window/version.h"
#endif

namespace noru {

const FeatureTable FEATURES_VISIBLE = {
    {"call_teacher", true}, {"chat", true},
    {"send_file", true},    {"pick_devices", true},
    {"record", true},       {"play_record", true},
    {"save_record", true},  {"reselect_server", true},
    {"uninstall", true},    {"tray_call_teacher", true},
    {"tray_devices", true}, {"tray_record_toggle", true},
};

ClientWindow* ClientWindow::instance_ = nullptr;

namespace {

const char* const kSendFileTitle = "Gửi tệp";
const char* const kSendFileBlocked = "Giáo viên đang chặn chức năng gửi tệp.";
const char* const kSendFileTipAllowed = "Gửi tệp bất kỳ cho giáo viên";
const char* const kSendFileTipBlocked = "Giáo viên đang tạm chặn chức năng gửi tệp";
const char* const kRecordIdle = "⏺ Bắt đầu ghi âm";

const char* const kButtonStyle =
    "QToolButton { font-size: 12px; color: #1f2937; padding: 4px 8px; border: none;"
    " border-radius: 12px; background-color: rgba(255, 255, 255, 77); }"
    "QToolButton:hover { background-color: #e6f2ff; border: 2px solid #2d89ef;"
    " border-radius: 6px; }"
    "QToolButton:pressed { background-color: #d0e2ff; }";

const char* const kTitleButtonStyle =
    "QToolButton { color: white; font-size: 14px; padding: 2px 8px; border: none;"
    " background: transparent; }"
    "QToolButton:hover { background: rgba(255, 255, 255, 50); }";

const char* const kCloseButtonStyle =
    "QToolButton { color: white; font-size: 14px; padding: 2px 8px; border: none;"
    " background: transparent; }"
    "QToolButton:hover { background: #ff4d4f; }";

QString resource_path(const QString& rel) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(rel);
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QString app_version_text() {
#ifdef APP_VERSION
    return QString::fromUtf8(APP_VERSION);
#else
    return QString::fromUtf8("—");
#endif
}

QString os_user_name() {
    for (const char* var : {"USERNAME", "USER"}) {
        if (auto v = platform::env_get(var)) {
            QString s = qs(*v).trimmed();
            if (!s.isEmpty()) return s;
        }
    }
    QString login = qs(platform::login_name()).trimmed();
    if (!login.isEmpty()) return login;
    return QString::fromUtf8("Máy học viên");
}

// ---------------------------------------------------------------------------

TitleBar::TitleBar(ClientWindow* win) : QWidget(win), win_(win) {
    setObjectName("TitleBar");
    // A plain QWidget paints a style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
}

void TitleBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        win_->dragging_ = true;
        win_->drag_offset_ = e->globalPos() - win_->frameGeometry().topLeft();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void TitleBar::mouseMoveEvent(QMouseEvent* e) {
    if (win_->dragging_ && (e->buttons() & Qt::LeftButton) && !win_->maximized_) {
        win_->move(e->globalPos() - win_->drag_offset_);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* e) {
    win_->dragging_ = false;
    win_->drag_offset_ = QPoint();
    QWidget::mouseReleaseEvent(e);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        win_->toggle_max_restore();
        e->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

// ---------------------------------------------------------------------------

ClientWindow::ClientWindow(QWidget* parent) : QMainWindow(parent) {
    instance_ = this;
    setWindowTitle("Norudesk (Client)");
    setGeometry(100, 100, 350, 300);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowIcon(QIcon(resource_path("img/NORU.ico")));

    build_ui();
    build_tray();
    record_ = new RecordPlayback({this, buttons_.at("record"), buttons_.at("play_record"),
                                  buttons_.at("pick_devices"), tray_record_toggle_, tray_icon},
                                 this);
    set_display_name();
    apply_visibility();
}

NameLabel::NameLabel(QWidget* parent) : QLabel(parent) {
    // Its width comes from the window (the button row), never from the name.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString NameLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void NameLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

BackgroundPanel::BackgroundPanel(const QString& picture, QWidget* parent)
    : QFrame(parent), picture_(picture) {}

QPoint BackgroundPanel::picture_origin() const {
    return QPoint((width() - picture_size_.width()) / 2, (height() - picture_size_.height()) / 2);
}

void BackgroundPanel::load_visible_part() {
    if (picture_.isEmpty() || !isVisible()) return;
    QImageReader reader(picture_);
    if (!picture_size_.isValid()) picture_size_ = reader.size();
    if (!picture_size_.isValid()) return;
    const QRect needed =
        QRect(-picture_origin(), size()).intersected(QRect(QPoint(0, 0), picture_size_));
    // A drag that resizes the window must not decode the file at every step: a part that
    // already covers what is shown is kept.
    if (needed.isEmpty() || (!pixmap_.isNull() && part_.contains(needed))) return;
    // Only the overlap is read: JPEG decodes a clip rectangle without holding the whole
    // picture.
    reader.setClipRect(needed);
    pixmap_ = QPixmap::fromImage(reader.read());
    part_ = pixmap_.isNull() ? QRect() : needed;
}

void BackgroundPanel::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    load_visible_part();
}

void BackgroundPanel::hideEvent(QHideEvent* e) {
    pixmap_ = QPixmap();
    part_ = QRect();
    QFrame::hideEvent(e);
}

void BackgroundPanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    if (isVisible()) load_visible_part();
}

void BackgroundPanel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);  // the colour and the rounded corners of the style sheet
    if (pixmap_.isNull()) return;
    QPainter p(this);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    p.drawPixmap(picture_origin() + part_.topLeft(), pixmap_);
}

ClientWindow::~ClientWindow() {
    if (instance_ == this) instance_ = nullptr;
}

void ClientWindow::build_ui() {
    QString bg = resource_path("img/bg.jpg");
    auto* frame = new BackgroundPanel(QFileInfo::exists(bg) ? bg : QString(), this);
    frame->setObjectName("Panel");
    // The fallback colour matches the picture's edge, so a maximised panel has no seam.
    QString frame_style = "#Panel { background-color: #eef8fa; border-radius: 12px; }";
    frame->setStyleSheet(frame_style);
    setCentralWidget(frame);

    auto* root = new QVBoxLayout(frame);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Title bar.
    auto* bar = new TitleBar(this);
    bar->setFixedHeight(40);
    bar->setStyleSheet(
        "#TitleBar { background-color: #07a5bd; border-top-left-radius: 12px;"
        " border-top-right-radius: 12px; } #TitleBar QLabel { color: white; }");
    auto* bar_l = new QHBoxLayout(bar);
    bar_l->setContentsMargins(10, 6, 6, 6);
    bar_l->setSpacing(8);
    auto* icon_lbl = new QLabel(bar);
    icon_lbl->setFixedSize(18, 18);
    icon_lbl->setAlignment(Qt::AlignCenter);
    QPixmap prog(resource_path("img/NORU.png"));
    if (!prog.isNull())
        icon_lbl->setPixmap(prog.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    bar_l->addWidget(icon_lbl);
    auto* title_lbl = new QLabel(windowTitle(), bar);
    title_lbl->setObjectName("TitleLabel");
    title_lbl->setStyleSheet("font-weight: 600;");
    bar_l->addWidget(title_lbl);
    bar_l->addStretch(1);

    auto make_title_btn = [&](const QString& text, const QString& tip, const char* style) {
        auto* b = new QToolButton(bar);
        b->setText(text);
        b->setToolTip(tip);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(style);
        bar_l->addWidget(b);
        return b;
    };
    btn_min_ = make_title_btn("–", "Thu nhỏ", kTitleButtonStyle);
    btn_max_ = make_title_btn("□", "Phóng to / Khôi phục", kTitleButtonStyle);
    btn_close_ = make_title_btn("×", "Đóng", kCloseButtonStyle);
    btn_min_->setObjectName("btn_minimize");
    btn_max_->setObjectName("btn_maximize");
    btn_close_->setObjectName("btn_close");
    btn_max_->setVisible(false);
    btn_close_->setVisible(false);
    connect(btn_min_, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(btn_max_, &QToolButton::clicked, this, &ClientWindow::toggle_max_restore);
    connect(btn_close_, &QToolButton::clicked, this, &QWidget::close);
    root->addWidget(bar);

    root->addSpacing(15);

    // Logo.
    auto* logo = new QLabel(frame);
    logo->setObjectName("Logo");
    QPixmap logo_pm(resource_path("img/logo.png"));
    if (!logo_pm.isNull()) {
        QPixmap scaled = logo_pm.scaled(320, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        logo->setPixmap(scaled);
        logo->setFixedSize(scaled.size());
    }
    root->addWidget(logo, 0, Qt::AlignHCenter);

    version_label_ = new QLabel(QString::fromUtf8("Phiên bản: ") + app_version_text(), frame);
    version_label_->setObjectName("VersionLabel");
    version_label_->setAlignment(Qt::AlignCenter);
    version_label_->setStyleSheet("font-size: 11px;");
    root->addWidget(version_label_);

    name_label_ = new NameLabel(frame);
    name_label_->setObjectName("NameLabel");
    name_label_->setAlignment(Qt::AlignCenter);
    name_label_->setStyleSheet("font-size: 18px; font-weight: 600; color: #fc5308;");
    root->addWidget(name_label_);

    // Button row.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(15, 30, 15, 0);
    row->setSpacing(24);
    struct Def {
        const char* key;
        const char* text;
        const char* icon;
        const char* tip;
    };
    const Def defs[] = {
        {"call_teacher", "Gọi giáo viên", "hand.png",
         "Gửi tín hiệu xin trợ giúp đến máy giáo viên"},
        {"chat", "Nhắn tin", "chat.png", "Mở hộp thoại nhắn tin với giáo viên"},
        {"send_file", "Gửi tệp", "send_file.png", kSendFileTipAllowed},
        {"pick_devices", "Thiết bị ghi âm", "choose_devices_rec.png",
         "Chọn Micro và nguồn âm hệ thống để ghi"},
        {"record", "Ghi âm", "rec.png", "Ghi âm micro + âm thanh máy"},
        {"play_record", "Phát ghi âm", "play_rec.png", "Phát file ghi âm mới nhất"},
        {"save_record", "Lưu ghi âm", "save_rec.png", "Lưu file ghi âm mới nhất ra vị trí khác"},
        {"reselect_server", "Đổi máy chủ", "reselect_server.png",
         "Hiện lại hộp thoại để chọn máy chủ kết nối"},
        {"uninstall", "Gỡ cài đặt", "uninstall.png", "Gỡ cài đặt Norudesk trên máy này"},
    };
    for (const Def& d : defs) {
        QToolButton* b =
            make_button(d.key, QString::fromUtf8(d.text), d.icon, QString::fromUtf8(d.tip));
        row->addWidget(b);
        features_[d.key].widgets.append(b);
    }
    root->addLayout(row);

    QToolButton* rec = buttons_.at("record");
    rec->setCheckable(true);
    connect(rec, &QToolButton::toggled, this, &ClientWindow::on_record_toggled);
    connect(buttons_.at("send_file"), &QToolButton::clicked, this, &ClientWindow::send_file_flow);
    connect(buttons_.at("pick_devices"), &QToolButton::clicked, this,
            &ClientWindow::open_device_settings);
    connect(buttons_.at("play_record"), &QToolButton::clicked, this,
            &ClientWindow::on_play_clicked);
    connect(buttons_.at("save_record"), &QToolButton::clicked, this,
            &ClientWindow::on_save_clicked);

    // The size grip is the only way to resize a frameless window.
    auto* grip_row = new QHBoxLayout();
    grip_row->setContentsMargins(0, 0, 0, 0);
    grip_row->addStretch(1);
    auto* grip = new QSizeGrip(frame);
    grip->setFixedSize(14, 14);
    grip_row->addWidget(grip, 0, Qt::AlignRight | Qt::AlignBottom);
    root->addLayout(grip_row);
}

QToolButton* ClientWindow::make_button(const QString& key, const QString& text, const QString& icon,
                                       const QString& tooltip) {
    auto* b = new QToolButton(centralWidget());
    b->setObjectName("btn_" + key);
    b->setText(text);
    b->setToolTip(tooltip);
    QString path = resource_path("img/icons/" + icon);
    if (QFileInfo::exists(path)) b->setIcon(QIcon(path));
    b->setIconSize(QSize(48, 48));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(kButtonStyle);
    buttons_[key] = b;
    return b;
}

void ClientWindow::build_tray() {
    tray_icon = new QSystemTrayIcon(this);
    QString icon = resource_path("img/NORU.png");
    if (QFileInfo::exists(icon)) tray_icon->setIcon(QIcon(icon));
    tray_icon->setToolTip(windowTitle());

    tray_menu_ = new QMenu(this);
    tray_call_teacher_ = tray_menu_->addAction("📞 Gọi giáo viên");
    tray_menu_->addSeparator();
    tray_devices_ = tray_menu_->addAction("🎙 Thiết bị âm thanh…");
    connect(tray_devices_, &QAction::triggered, this, &ClientWindow::open_device_settings);
    tray_menu_->addSeparator();
    tray_record_toggle_ = tray_menu_->addAction(kRecordIdle);
    connect(tray_record_toggle_, &QAction::triggered, this,
            [this] { buttons_.at("record")->toggle(); });
    QAction* show_a = tray_menu_->addAction("Hiện cửa sổ");
    connect(show_a, &QAction::triggered, this, &ClientWindow::show_normal);
    QAction* hide_a = tray_menu_->addAction("Ẩn cửa sổ");
    connect(hide_a, &QAction::triggered, this, &QWidget::hide);
    tray_menu_->addSeparator();
    QAction* quit_a = tray_menu_->addAction("Thoát chương trình");
    connect(quit_a, &QAction::triggered, qApp, &QCoreApplication::quit);
    tray_icon->setContextMenu(tray_menu_);

    features_["tray_call_teacher"].actions.append(tray_call_teacher_);
    features_["tray_devices"].actions.append(tray_devices_);
    features_["tray_record_toggle"].actions.append(tray_record_toggle_);

    connect(tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) show_normal();
            });
    tray_icon->show();
}

QToolButton* ClientWindow::button(const QString& key) const {
    auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second;
}

void ClientWindow::set_display_name(const QString& name) {
    assert_gui_thread("ClientWindow::set_display_name");
    try {
        QString n = name.trimmed();
        if (!n.isEmpty())
            name_label_->setText(QString::fromUtf8("👤 ") + n);
        else
            name_label_->setText(QString::fromUtf8("🖥️ ") + os_user_name());
        name_label_->setToolTip(name_label_->text());
    } catch (const std::exception& e) {
        out(std::string("set_display_name UI err: ") + e.what());
        name_label_->setText(QString::fromUtf8("🖥️ (Không xác định)"));
    }
}

void ClientWindow::on_call_teacher(Slot slot) {
    connect(buttons_.at("call_teacher"), &QToolButton::clicked, this, [slot] { slot(); });
    connect(tray_call_teacher_, &QAction::triggered, this, [slot] { slot(); });
}

void ClientWindow::on_chat(Slot slot) {
    connect(buttons_.at("chat"), &QToolButton::clicked, this, [slot] { slot(); });
}

void ClientWindow::on_send_file(SendFileCallback callback) {
    send_file_callback_ = std::move(callback);
}

void ClientWindow::on_reselect_server(Slot slot) {
    connect(buttons_.at("reselect_server"), &QToolButton::clicked, this, [slot] { slot(); });
}

void ClientWindow::on_uninstall(Slot slot) {
    connect(buttons_.at("uninstall"), &QToolButton::clicked, this, [slot] { slot(); });
}

// The teacher's block commands must never take the window down: each swallows its errors.
void ClientWindow::set_call_teacher_enabled(bool flag) {
    assert_gui_thread("ClientWindow::set_call_teacher_enabled");
    try {
        buttons_.at("call_teacher")->setEnabled(flag);
        tray_call_teacher_->setEnabled(flag);
    } catch (...) {
    }
}

void ClientWindow::set_chat_enabled(bool flag) {
    assert_gui_thread("ClientWindow::set_chat_enabled");
    try {
        QToolButton* b = buttons_.at("chat");
        b->setEnabled(flag);
        b->setToolTip(
            QString::fromUtf8(flag ? "Nhắn tin với giáo viên" : "Giáo viên đang chặn nhắn tin"));
    } catch (...) {
    }
}

void ClientWindow::set_send_file_enabled(bool flag) {
    assert_gui_thread("ClientWindow::set_send_file_enabled");
    try {
        send_file_allowed_ = flag;
        QToolButton* b = buttons_.at("send_file");
        b->setEnabled(flag);
        b->setToolTip(QString::fromUtf8(flag ? kSendFileTipAllowed : kSendFileTipBlocked));
    } catch (...) {
    }
}

void ClientWindow::send_file_flow() {
    const QString title = QString::fromUtf8(kSendFileTitle);
    if (!send_file_allowed_) {
        QMessageBox::information(this, title, QString::fromUtf8(kSendFileBlocked));
        return;
    }
    QString path = QFileDialog::getOpenFileName(this, QString::fromUtf8("Chọn tệp để gửi"),
                                                QString(), QString::fromUtf8("Tất cả (*.*)"));
    if (path.isEmpty()) return;
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile()) {
        QMessageBox::warning(this, title, QString::fromUtf8("Đường dẫn không hợp lệ."));
        return;
    }
    // The teacher may have blocked sending while the dialog was open.
    if (!send_file_allowed_) {
        QMessageBox::information(this, title, QString::fromUtf8(kSendFileBlocked));
        return;
    }
    QToolButton* b = buttons_.at("send_file");
    b->setEnabled(false);
    if (send_file_callback_) {
        send_file_callback_(path);
    } else {
        QMessageBox::information(this, title,
                                 QString::fromUtf8("Chưa sẵn sàng kết nối tới giáo viên."));
    }
    // The upload runs in the background; the button follows the permission from now on.
    QTimer::singleShot(0, this, [this] {
        if (QToolButton* btn = button("send_file")) btn->setEnabled(send_file_allowed_);
    });
}

void ClientWindow::show_normal() {
    assert_gui_thread("ClientWindow::show_normal");
    showNormal();
    fit_to_screen();
    raise();
    activateWindow();
}

void ClientWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    fit_to_screen();
}

void ClientWindow::fit_to_screen() {
    if (maximized_) return;
    QScreen* s = screen();
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    setMaximumSize(avail.size());
    QRect g = frameGeometry();
    if (g.width() > avail.width() || g.height() > avail.height())
        resize(std::min(width(), avail.width() - (g.width() - width())),
               std::min(height(), avail.height() - (g.height() - height())));
    g = frameGeometry();
    // Back inside the area, so that the buttons and the title bar's buttons can be reached.
    const int x = std::max(avail.left(), std::min(g.x(), avail.right() - g.width() + 1));
    const int y = std::max(avail.top(), std::min(g.y(), avail.bottom() - g.height() + 1));
    if (x != g.x() || y != g.y()) move(x, y);
}

void ClientWindow::raiseHand(const ConnectionRegistry& connections) {
    assert_gui_thread("ClientWindow::raiseHand");
    std::string err;
    if (connections.send_cmd("__raise_hand__", &err)) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Gọi giáo viên"),
                                QStringLiteral("Lỗi: ") + QString::fromStdString(err),
                                QMessageBox::Ok, nullptr);
    // Not modal: the bus keeps delivering while the box is open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
}

void ClientWindow::setSendFileEnabled(bool enabled) {
    assert_gui_thread("ClientWindow::setSendFileEnabled");
    set_send_file_enabled(enabled);
}

void ClientWindow::show_remote_window() {
    if (instance_) instance_->show_normal();
}

void ClientWindow::hide_remote_window() {
    if (instance_) instance_->hide();
}

void ClientWindow::toggle_max_restore() {
    if (maximized_) {
        showNormal();
        maximized_ = false;
        btn_max_->setText("□");
    } else {
        showMaximized();
        maximized_ = true;
        btn_max_->setText("❐");
    }
}

void ClientWindow::apply_visibility(const FeatureTable& table) {
    for (auto& [key, items] : features_) {
        auto it = table.find(key);
        bool visible = it == table.end() || it->second;
        for (QWidget* w : items.widgets) w->setVisible(visible);
        for (QAction* a : items.actions) a->setVisible(visible);
    }
}

void ClientWindow::open_device_settings() {
    record_->open_device_settings();
}

void ClientWindow::on_record_toggled(bool checked) {
    record_->on_record_toggled(checked);
}

void ClientWindow::on_play_clicked() {
    record_->on_play_clicked();
}

void ClientWindow::on_save_clicked() {
    record_->on_save_clicked();
}

void ClientWindow::closeEvent(QCloseEvent* e) {
    // Closing only hides: the program lives on in the tray. A recording is saved and a
    // player ended, so nothing keeps running behind a window the student thinks is gone.
    record_->stop_all();
    hide();
    e->ignore();
}

}  // namespace noru
