#pragma once
// The chat dialog between the student and the teacher: one per process, hidden on close so
// the history and any unsent input survive until the program ends.

#include <functional>
#include <string>

#include <QDialog>
#include <QFrame>
#include <QString>
#include <QTextEdit>

class QPushButton;
class QTextBrowser;

namespace noru {

// Wire escaping of one student message: backslashes doubled, CR LF / CR to LF, LF as "\n",
// "|" as "\p" (in that order).
QString chat_escape(const QString& text);
// Undoes the teacher's escaping as whole-string replacements in this order:
// "\r\n" (four characters) -> "\n", "\n" -> LF, "\p" -> "|", "\\" -> "\".
QString chat_unescape(const QString& wire);
// "[CHAT] " + escaped text + LF in UTF-8; characters UTF-8 cannot carry (lone surrogates)
// are dropped.
std::string chat_wire_line(const QString& text);
// One message as history HTML: line ends unified, & < > escaped, LF as "<br/>".
QString chat_format(const QString& text);

// The input box: Enter sends, Shift+Enter breaks the line.
class ChatTextEdit : public QTextEdit {
    Q_OBJECT
  public:
    explicit ChatTextEdit(QWidget* parent = nullptr);

  signals:
    void sendPressed();

  protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// A small frameless popup with the emoji grid.
class EmojiPopup : public QFrame {
    Q_OBJECT
  public:
    explicit EmojiPopup(QWidget* parent = nullptr);
    // The emojis in display order, eight per row.
    static const QStringList& emojis();

  signals:
    void emojiSelected(const QString& emoji);
};

class ChatWindow : public QDialog {
    Q_OBJECT
  public:
    // Sends one message text; true only when it left the computer (written on a live
    // connection). False keeps the text in the input and tells the student.
    using SendCallback = std::function<bool(const QString& text)>;

    // The single dialog, created without parent on the first call.
    static ChatWindow* instance(QWidget* parent = nullptr);

    void set_send_callback(SendCallback callback);
    bool has_send_callback() const { return static_cast<bool>(send_); }

    void append_teacher(const QString& wire_text);
    void append_me(const QString& text);

    // The send button's and Enter's action.
    void send_current();

    QTextBrowser* history() const { return history_; }
    ChatTextEdit* input() const { return input_; }
    QPushButton* emoji_button() const { return emoji_btn_; }
    QPushButton* send_button() const { return send_btn_; }
    EmojiPopup* emoji_popup() const { return popup_; }

    // Shown in the history when a message could not be sent.
    static QString not_sent_note();

  private:
    explicit ChatWindow(QWidget* parent);
    void show_emoji_popup();
    void insert_emoji(const QString& emoji);

    static ChatWindow* instance_;

    SendCallback send_;
    QTextBrowser* history_ = nullptr;
    ChatTextEdit* input_ = nullptr;
    QPushButton* emoji_btn_ = nullptr;
    QPushButton* send_btn_ = nullptr;
    EmojiPopup* popup_ = nullptr;
};

}  // namespace noru
