#include "messages/notice_dialog.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSizePolicy>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include "core/gui_thread.h"

namespace noru {

namespace {
constexpr int kWidth = 520;
constexpr int kHeight = 260;
}  // namespace

NoticeText::NoticeText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);  // Tab still goes to the close button alone
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextOption opt = document()->defaultTextOption();
    opt.setAlignment(Qt::AlignHCenter);
    document()->setDefaultTextOption(opt);
    // The teacher's text is shown as typed, never interpreted as markup.
    setPlainText(text);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { centre_vertically(); });
}

void NoticeText::resizeEvent(QResizeEvent* e) {
    QTextEdit::resizeEvent(e);
    centre_vertically();
}

void NoticeText::centre_vertically() {
    const int doc = static_cast<int>(std::ceil(document()->size().height()));
    const int top = std::max(0, (height() - 2 * frameWidth() - doc) / 2);
    if (top != viewportMargins().top()) setViewportMargins(0, top, 0, 0);
}

QPoint BigNoticeDialog::centred_in(const QRect& area, const QSize& size) {
    return QPoint(area.x() + (area.width() - size.width()) / 2,
                  area.y() + (area.height() - size.height()) / 2);
}

BigNoticeDialog::BigNoticeDialog(const QString& title, const QString& message, int time_out_ms,
                                 QWidget* parent)
    : QDialog(parent) {
    assert_gui_thread("BigNoticeDialog");
    const QString shown_title = title.isEmpty() ? QString::fromUtf8("Thông báo") : title;
    setWindowTitle(shown_title);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(false);
    // Fixed: no text, however long, may widen the notice or push its button off the screen.
    setFixedSize(kWidth, kHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    title_ = new QLabel(shown_title, this);
    title_->setObjectName("NoticeTitle");
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    // A title wider than the dialog is cut, not allowed to ask for more width.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setStyleSheet("font-size: 20pt; font-weight: 600; color: #1f4e79;");
    root->addWidget(title_);

    message_ = new NoticeText(message, this);
    message_->setObjectName("NoticeMessage");
    message_->setStyleSheet("font-size: 14pt; color: #333; background: transparent;");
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
