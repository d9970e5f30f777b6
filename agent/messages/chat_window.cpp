#include "messages/chat_window.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace noru {

namespace {

// CR LF, lone CR and the Unicode line and paragraph separators all mean one line end.
QString unify_line_ends(QString s) {
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    s.replace(QChar(0x2028), QChar('\n'));
    s.replace(QChar(0x2029), QChar('\n'));
    return s;
}

}  // namespace

QString chat_escape(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    s.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    s.replace(QStringLiteral("|"), QStringLiteral("\\p"));
    return s;
}

QString chat_unescape(const QString& wire) {
    // Whole-string replacements in a fixed order (the console's own rule), not a scanner:
    // "a\\nb" therefore becomes "a\" + LF + "b".
    QString s = wire;
    s.replace(QStringLiteral("\\r\\n"), QStringLiteral("\\n"));
    s.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\\p"), QStringLiteral("|"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return s;
}

std::string chat_wire_line(const QString& text) {
    QString esc = chat_escape(text);
    // Drop what UTF-8 cannot carry (unpaired surrogates) instead of sending a stand-in.
    QString clean;
    clean.reserve(esc.size());
    for (int i = 0; i < esc.size(); ++i) {
        QChar c = esc.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < esc.size() && esc.at(i + 1).isLowSurrogate()) {
                clean.append(c);
                clean.append(esc.at(++i));
            }
            continue;
        }
        if (c.isLowSurrogate()) continue;
        clean.append(c);
    }
    QByteArray utf8 = clean.toUtf8();
    return "[CHAT] " + std::string(utf8.constData(), static_cast<size_t>(utf8.size())) + "\n";
}

QString chat_format(const QString& text) {
    QString s = unify_line_ends(text);
    s.replace(QChar('&'), QStringLiteral("&amp;"));
    s.replace(QChar('<'), QStringLiteral("&lt;"));
    s.replace(QChar('>'), QStringLiteral("&gt;"));
    s.replace(QChar('\n'), QStringLiteral("<br/>"));
    return s;
}

// ---------------------------------------------------------------------------

ChatTextEdit::ChatTextEdit(QWidget* parent) : QTextEdit(parent) {
    // Pasted formatting would never reach the teacher; keep the box plain.
    setAcceptRichText(false);
}

void ChatTextEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (e->modifiers() & Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
        } else {
            emit sendPressed();
        }
        e->accept();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

// ---------------------------------------------------------------------------

const QStringList& EmojiPopup::emojis() {
    static const QStringList list = {
        "😀",    "😁",    "😂", "🤣", "😊", "😍",      "😘", "😎", "👍",    "👏", "🙏",
        "👌",    "🤝", "💪", "🎉",    "✨", "🤔",   "😅", "😢", "😮",    "😡", "😴",
        "🤗", "🙋",    "📌", "✅",    "❌", "⚠️", "📝", "📚", "🧠", "⏰",
    };
    return list;
}

EmojiPopup::EmojiPopup(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName("EmojiPopup");
    setStyleSheet(
        "#EmojiPopup { border: 1px solid #ccc; background: white; border-radius: 8px; }"
        "#EmojiPopup QPushButton { border: none; font-size: 18pt; padding: 6px 8px;"
        " background: transparent; }"
        "#EmojiPopup QPushButton:hover { background: #f2f2f2; }");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    const QStringList& list = emojis();
    for (int i = 0; i < list.size(); ++i) {
        auto* b = new QPushButton(list.at(i), this);
        b->setFixedSize(36, 36);
        b->setFlat(true);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        const QString emoji = list.at(i);
        connect(b, &QPushButton::clicked, this, [this, emoji] {
            emit emojiSelected(emoji);
            close();
        });
        grid->addWidget(b, i / 8, i % 8);
    }
}

// ---------------------------------------------------------------------------

ChatWindow* ChatWindow::instance_ = nullptr;

ChatWindow* ChatWindow::instance(QWidget* parent) {
    if (!instance_) instance_ = new ChatWindow(parent);
    return instance_;
}

QString ChatWindow::not_sent_note() {
    return QString::fromUtf8(
        "⚠️ Tin nhắn chưa gửi được: không có kết nối tới giáo viên. "
        "Nội dung vẫn còn trong ô nhập để gửi lại.");
}

ChatWindow::ChatWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Chat với giáo viên"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setMinimumSize(500, 360);

    const QFont font("Arial", 13);
    auto* root = new QVBoxLayout(this);

    history_ = new QTextBrowser(this);
    history_->setReadOnly(true);
    history_->setOpenLinks(false);
    history_->setFont(font);
    root->addWidget(history_, 1);

    auto* row = new QHBoxLayout();
    input_ = new ChatTextEdit(this);
    input_->setFixedHeight(60);
    input_->setPlaceholderText(
        QString::fromUtf8("Nhập tin nhắn (Enter để gửi, Shift+Enter để xuống dòng)"));
    input_->setFont(font);
    row->addWidget(input_, 1);

    emoji_btn_ = new QPushButton(QString::fromUtf8("😀"), this);
    emoji_btn_->setFixedWidth(36);
    emoji_btn_->setToolTip(QString::fromUtf8("Chèn emoji"));
    emoji_btn_->setAutoDefault(false);
    emoji_btn_->setDefault(false);
    row->addWidget(emoji_btn_);

    send_btn_ = new QPushButton(QString::fromUtf8("Gửi"), this);
    send_btn_->setFont(font);
    send_btn_->setAutoDefault(false);
    send_btn_->setDefault(false);
    row->addWidget(send_btn_);
    root->addLayout(row);

    popup_ = new EmojiPopup(this);
    connect(popup_, &EmojiPopup::emojiSelected, this, &ChatWindow::insert_emoji);
    connect(emoji_btn_, &QPushButton::clicked, this, &ChatWindow::show_emoji_popup);
    connect(send_btn_, &QPushButton::clicked, this, &ChatWindow::send_current);
    connect(input_, &ChatTextEdit::sendPressed, this, &ChatWindow::send_current);
}

void ChatWindow::set_send_callback(SendCallback callback) {
    send_ = std::move(callback);
}

void ChatWindow::append_teacher(const QString& wire_text) {
    history_->append(QString::fromUtf8("<b>Giáo viên:</b> ") +
                     chat_format(chat_unescape(wire_text)));
}

void ChatWindow::append_me(const QString& text) {
    history_->append(QString::fromUtf8("<b>Tôi:</b> ") + chat_format(text));
}

void ChatWindow::send_current() {
    QString text = unify_line_ends(input_->toPlainText()).trimmed();
    if (text.isEmpty()) return;
    // Only a message that really left the computer goes into the history as sent; anything
    // else stays in the input so the student can send it again once connected.
    bool sent = send_ && send_(text);
    if (!sent) {
        history_->append(QStringLiteral("<span style=\"color:#b91c1c;\"><i>") +
                         chat_format(not_sent_note()) + QStringLiteral("</i></span>"));
        return;
    }
    append_me(text);
    input_->clear();
}

void ChatWindow::show_emoji_popup() {
    popup_->adjustSize();
    popup_->move(emoji_btn_->mapToGlobal(QPoint(0, emoji_btn_->height())));
    popup_->show();
}

void ChatWindow::insert_emoji(const QString& emoji) {
    input_->textCursor().insertText(emoji);
    input_->setFocus();
}

}  // namespace noru
