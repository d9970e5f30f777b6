#include "messages/notice_dialog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace noru {

namespace {
constexpr int kWidth = 520;
constexpr int kHeight = 260;
}  // namespace

QPoint BigNoticeDialog::centred_in(const QRect& area, const QSize& size) {
    return QPoint(area.x() + (area.width() - size.width()) / 2,
                  area.y() + (area.height() - size.height()) / 2);
}

BigNoticeDialog::BigNoticeDialog(const QString& title, const QString& message, int time_out_ms,
                                 QWidget* parent)
    : QDialog(parent) {
    const QString shown_title = title.isEmpty() ? QString::fromUtf8("Thông báo") : title;
    setWindowTitle(shown_title);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(false);
    resize(kWidth, kHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    title_ = new QLabel(shown_title, this);
    title_->setObjectName("NoticeTitle");
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    title_->setStyleSheet("font-size: 20pt; font-weight: 600; color: #1f4e79;");
    root->addWidget(title_);

    message_ = new QLabel(message, this);
    message_->setObjectName("NoticeMessage");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    // The teacher's text is shown as typed, never interpreted as markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setStyleSheet("font-size: 14pt; color: #333;");
    root->addWidget(message_, 1);

    close_ = new QPushButton(QString::fromUtf8("ĐÓNG"), this);
    close_->setObjectName("NoticeClose");
    close_->setFixedHeight(44);
    close_->setStyleSheet(
        "QPushButton { font-size: 13pt; color: white; background-color: #2d89ef;"
        " border: none; border-radius: 6px; }"
        "QPushButton:hover { background-color: #1b5fab; }");
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    root->addWidget(close_);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) move(centred_in(screen->availableGeometry(), QSize(kWidth, kHeight)));

    if (time_out_ms > 0) QTimer::singleShot(time_out_ms, this, &QDialog::close);
}

}  // namespace noru
