#include "messages/toast.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "core/gui_thread.h"

namespace noru {

Toast::Toast(QObject* parent) : QObject(parent) {}

Toast::~Toast() {
    if (popup_) delete popup_.data();
}

QWidget* Toast::widget() const {
    return popup_;
}

void Toast::show(const QString& title, const QString& body) {
    assert_gui_thread("Toast::show");
    hide();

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
    popup_ = w;
}

void Toast::hide() {
    assert_gui_thread("Toast::hide");
    if (popup_) {
        QWidget* w = popup_;
        popup_ = nullptr;
        w->close();
    }
}

}  // namespace noru
