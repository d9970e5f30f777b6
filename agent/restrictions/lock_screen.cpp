#include "restrictions/lock_screen.h"

#include <algorithm>
#include <exception>
#include <string>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "core/gui_thread.h"
#include "core/log.h"
#include "platform/input_lock.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"

namespace noru {
namespace {

// Floor division, as the layout rounds down also for the negative values of tiny covers.
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

bool is_input_event(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- ScreenOverlay ----

ScreenOverlay::ScreenOverlay(const QRect& screen_rect, const QString& icon_path)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      screen_rect_(screen_rect),
      label_(new QLabel(this)) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    installEventFilter(this);

    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("color:white;");
    QFont f("Segoe UI", 28);
    f.setBold(true);
    label_->setFont(f);
    label_->setText(notice_text());

    keep_on_top_timer_.setInterval(800);
    keep_on_top_timer_.setSingleShot(false);
    connect(&keep_on_top_timer_, &QTimer::timeout, this, [this] { keep_on_top(); });

    if (!QFileInfo::exists(icon_path)) out("[LockOverlay] ICON NOT FOUND: " + utf8(icon_path));
    QPixmap pm;
    if (!pm.load(icon_path) || pm.isNull()) {
        out("[LockOverlay] ICON LOAD FAIL: " + utf8(icon_path));
    } else {
        icon_ = pm;
        out("[LockOverlay] ICON OK: " + utf8(icon_path) + " " + std::to_string(pm.width()) + "x" +
            std::to_string(pm.height()));
    }
    setGeometry(screen_rect_);
}

QString ScreenOverlay::notice_text() {
    return QString::fromUtf8("Màn hình đã bị khóa\nVui lòng chờ giáo viên mở khóa");
}

int ScreenOverlay::icon_side(int w, int h) {
    return std::max(48, std::min(w, h) / 4);
}

QRect ScreenOverlay::label_rect(int w, int h) {
    const int s = icon_side(w, h);
    const int top = (floor_div(h - s, 2) - 60) + s + 24;
    const int margin = w / 10;
    return QRect(margin, std::max(0, top), w - 2 * margin, std::max(0, h - top - 20));
}

QPoint ScreenOverlay::icon_origin(const QSize& scaled, int w, int h) {
    return QPoint(floor_div(w - scaled.width(), 2), floor_div(h - scaled.height(), 2) - 40);
}

bool ScreenOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (consume_input_ && is_input_event(event->type())) return true;
    return QWidget::eventFilter(watched, event);
}

void ScreenOverlay::resizeEvent(QResizeEvent* event) {
    label_->setGeometry(label_rect(width(), height()));
    label_->setText(notice_text());
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QWidget::resizeEvent(event);
}

void ScreenOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 250));
    if (!icon_.isNull()) {
        const int s = icon_side(width(), height());
        QPixmap scaled = icon_.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawPixmap(icon_origin(scaled.size(), width(), height()), scaled);
    }
    label_->setText(notice_text());
}

void ScreenOverlay::closeEvent(QCloseEvent* event) {
    if (consume_input_) {
        event->ignore();
        keep_on_top();
        return;
    }
    QWidget::closeEvent(event);
}

void ScreenOverlay::keyPressEvent(QKeyEvent* event) {
    if (consume_input_) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ScreenOverlay::nativeEvent(const QByteArray& event_type, void* message, long* result) {
    // Alt+F4 and the system menu's close arrive as WM_SYSCOMMAND/SC_CLOSE on Windows.
    if (consume_input_ && event_type == "windows_generic_MSG" &&
        platform::is_close_command(message)) {
        if (result) *result = 0;
        return true;
    }
    return QWidget::nativeEvent(event_type, message, result);
}

// Qt keeps a window transparent for input while the widget attribute is set, whatever the
// flag says: the attribute goes first when clearing, or a cover shown again after an unlock
// would let every click through to the windows below.
void ScreenOverlay::set_transparent_for_input(bool on) {
    if (!on) setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (bool(windowFlags() & Qt::WindowTransparentForInput) != on)
        setWindowFlag(Qt::WindowTransparentForInput, on);
    if (on) setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void ScreenOverlay::topmost_step() {
    std::string err;
    if (!platform::set_topmost(static_cast<platform::NativeWindow>(winId()), true, &err))
        out("[LockOverlay] TOPMOST err: " + err);
}

void ScreenOverlay::keep_on_top() {
    if (!isVisible()) return;
    setGeometry(screen_rect_);
    raise();
    topmost_step();
}

void ScreenOverlay::show_overlay() {
    consume_input_ = true;
    setCursor(Qt::BlankCursor);
    set_transparent_for_input(false);

    show();
    setAttribute(Qt::WA_DeleteOnClose, false);
    setGeometry(screen_rect_);
    raise();
    activateWindow();
    topmost_step();

    for (int ms : {30, 120, 400, 1000}) QTimer::singleShot(ms, this, [this] { keep_on_top(); });
    if (!keep_on_top_timer_.isActive()) keep_on_top_timer_.start();

    QTimer::singleShot(0, this, [this] {
        const QRect g = geometry();
        out("[LockOverlay] shown at (" + std::to_string(g.x()) + ", " + std::to_string(g.y()) +
            ", " + std::to_string(g.width()) + ", " + std::to_string(g.height()) +
            ") visible=" + (isVisible() ? "True" : "False"));
    });
}

void ScreenOverlay::hide_overlay() {
    consume_input_ = false;
    keep_on_top_timer_.stop();
    unsetCursor();
    // A cover still on screen for an instant lets input through.
    set_transparent_for_input(true);
    hide();
    // The covers are gone from the screen before the caller goes on.
    QCoreApplication::processEvents();
    QTimer::singleShot(0, [] { QCoreApplication::processEvents(); });
}

// ---- LockOverlayManager ----

LockOverlayManager* LockOverlayManager::instance() {
    static LockOverlayManager* mgr = new LockOverlayManager();
    return mgr;
}

LockOverlayManager::LockOverlayManager() {
    // A monitor plugged in, removed or resized while locked is covered again at once, so that
    // no screen is left open until the next lock.
    auto* app = qGuiApp;
    if (!app) return;
    auto watch = [this](QScreen* s) {
        QObject::connect(s, &QScreen::geometryChanged, s, [this] { screens_changed(); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [this, watch](QScreen* s) {
        watch(s);
        screens_changed();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [this](QScreen*) {
        // The list still holds the screen while it goes away.
        QTimer::singleShot(0, qGuiApp, [this] { screens_changed(); });
    });
}

QString LockOverlayManager::icon_path() const {
    if (!icon_path_.isEmpty()) return icon_path_;
    const QString dir = QString::fromStdString(platform::executable_dir());
    return QDir(dir).filePath("img/lock_screen.png");
}

QVector<ScreenOverlay*> LockOverlayManager::overlays() const {
    QVector<ScreenOverlay*> v;
    for (const auto& o : overlays_)
        if (o) v.push_back(o.data());
    return v;
}

void LockOverlayManager::lock() {
    assert_gui_thread("LockOverlayManager::lock");
    run_or_defer(true, nullptr);
}

void LockOverlayManager::lock_on(const QVector<QRect>& rects) {
    assert_gui_thread("LockOverlayManager::lock_on");
    run_or_defer(true, &rects);
}

void LockOverlayManager::unlock() {
    assert_gui_thread("LockOverlayManager::unlock");
    run_or_defer(false, nullptr);
}

void LockOverlayManager::screens_changed() {
    if (locked_) lock();
}

// Hiding flushes events, which may deliver the next queued lockScreen while this one is still
// at work; such a request waits for this one, so that requests take effect in their order and
// no cover is left hidden by an unlock that finished after a newer lock.
void LockOverlayManager::run_or_defer(bool lock_it, const QVector<QRect>* rects) {
    Pending p{lock_it, rects == nullptr, rects ? *rects : QVector<QRect>{}};
    pending_.push_back(std::move(p));
    if (busy_) return;
    busy_ = true;
    while (!pending_.isEmpty()) {
        Pending next = pending_.takeFirst();
        if (!next.lock) {
            do_unlock();
            continue;
        }
        if (next.own_rects) {
            for (QScreen* s : QGuiApplication::screens()) next.rects.push_back(s->geometry());
            if (next.rects.isEmpty() && QGuiApplication::primaryScreen())
                next.rects.push_back(QGuiApplication::primaryScreen()->geometry());
        }
        do_lock(next.rects);
    }
    busy_ = false;
}

void LockOverlayManager::do_lock(const QVector<QRect>& rects) {
    // Covers deleted from outside no longer count.
    overlays_.erase(std::remove_if(overlays_.begin(), overlays_.end(),
                                   [](const QPointer<ScreenOverlay>& o) { return o.isNull(); }),
                    overlays_.end());
    if (rects.size() != overlays_.size()) {
        QVector<QPointer<ScreenOverlay>> old = std::move(overlays_);
        overlays_.clear();
        for (const auto& o : old) {
            if (!o) continue;
            o->hide_overlay();
            o->deleteLater();
        }
        for (const QRect& r : rects) overlays_.push_back(new ScreenOverlay(r, icon_path()));
    } else {
        for (int i = 0; i < rects.size(); ++i) overlays_[i]->set_screen_rect(rects[i]);
    }
    locked_ = true;
    // The shell's own keys (Windows key, Alt+Tab, Ctrl+Shift+Esc...) never reach the cover.
    platform::shell_keys_block(true);
    out("[LockOverlay] lock: screens=" + std::to_string(overlays_.size()));
    for (const auto& o : overlays_)
        if (o) o->show_overlay();
}

void LockOverlayManager::do_unlock() {
    out("[LockOverlay] unlock");
    locked_ = false;
    platform::shell_keys_block(false);
    for (const auto& o : overlays_)
        if (o) o->hide_overlay();
}

void ScreenLock::setLocked(bool lock) {
    assert_gui_thread("ScreenLock::setLocked");
    try {
        if (lock)
            LockOverlayManager::instance()->lock();
        else
            LockOverlayManager::instance()->unlock();
    } catch (const std::exception& e) {
        out(std::string("[ui] lockScreen err: ") + e.what());
    }
}

}  // namespace noru
