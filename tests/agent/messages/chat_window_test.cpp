// The chat dialog: wire escaping both ways, typing and sending over a real loopback
// connection, unsent messages, literal HTML, the emoji popup and the kept history.

#include "messages/chat_window.h"

#include <memory>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "platform/net.h"
#include "support/test_util.h"

using noru::ChatWindow;

// Readable QString values in failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The dialog is one per process: each test starts from an empty history and input.
ChatWindow* fresh_chat() {
    ChatWindow* w = ChatWindow::instance();
    w->history()->clear();
    w->input()->clear();
    w->set_send_callback(nullptr);
    return w;
}

// A connected loopback pair: `conn` is the agent's side, `peer` the console's.
struct LoopbackPair {
    noru::platform::TcpListener listener;
    noru::ConnectionPtr conn;
    noru::platform::TcpSocket peer;

    LoopbackPair() {
        std::string err;
        listener = noru::platform::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
        if (!listener.valid()) throw std::runtime_error("listen: " + err);
        auto client = noru::platform::TcpSocket::connect("127.0.0.1", listener.port(), 3000, &err);
        if (!client.valid()) throw std::runtime_error("connect: " + err);
        peer = listener.accept(3000, &err);
        if (!peer.valid()) throw std::runtime_error("accept: " + err);
        peer.set_recv_timeout(3000);
        conn = std::make_shared<noru::Connection>(std::move(client), "127.0.0.1", listener.port());
    }

    std::string read_n(size_t n) {
        std::string buf(n, '\0');
        if (!peer.recv_exact(buf.data(), n)) return "<short read>";
        return buf;
    }
};

ChatWindow::SendCallback sender_for(const noru::ConnectionPtr& conn) {
    return [conn](const QString& text) {
        std::string err;
        return conn->write(noru::chat_wire_line(text), &err);
    };
}

}  // namespace

TEST(ChatEscaping, WireLineTable) {
    struct Case {
        QString text;
        std::string wire;
    };
    const QChar lone_high(0xD83D);
    const Case cases[] = {
        {"a\nb", "[CHAT] a\\nb\n"},
        {"a\r\nb\rc", "[CHAT] a\\nb\\nc\n"},
        {"x|y", "[CHAT] x\\py\n"},
        {"C:\\bai", "[CHAT] C:\\\\bai\n"},
        // A typed backslash-n must not turn into a line end at the other side.
        {"\\n", "[CHAT] \\\\n\n"},
        {"|\\|", "[CHAT] \\p\\\\\\p\n"},
        {u8("Xin chào 😀"), "[CHAT] Xin chào 😀\n"},
        {QString("a") + lone_high + "b", "[CHAT] ab\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(noru::chat_wire_line(c.text), c.wire);
    }
}

TEST(ChatEscaping, UnescapeInReplacementOrder) {
    struct Case {
        const char* wire;
        const char* shown;
    };
    const Case cases[] = {
        {"a\\nb", "a\nb"},
        {"a\\pb", "a|b"},
        {"a\\r\\nb", "a\nb"},
        {"a\\\\b", "a\\b"},
        // Whole-string replacements, not a scanner: the second backslash pairs with the n.
        {"a\\\\nb", "a\\\nb"},
        {"\\\\p", "\\|"},
        {"\\\\\\\\", "\\\\"},
        {"a\\rb", "a\\rb"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(noru::chat_unescape(u8(c.wire)), u8(c.shown));
    }
}

TEST(ChatWindowSend, TypedMessageGoesOutEscapedOverTheConnection) {
    LoopbackPair pair;
    ChatWindow* w = fresh_chat();
    w->set_send_callback(sender_for(pair.conn));
    w->show();
    settle();

    QTest::keyClicks(w->input(), "a");
    QTest::keyClick(w->input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w->input(), "b");
    EXPECT_EQ(w->input()->toPlainText(), "a\nb") << "Shift+Enter must only break the line";
    QTest::keyClick(w->input(), Qt::Key_Return);

    const std::string expected = "[CHAT] a\\nb\n";
    EXPECT_EQ(pair.read_n(expected.size()), expected);
    EXPECT_TRUE(w->input()->toPlainText().isEmpty());
    EXPECT_TRUE(w->history()->toPlainText().contains(u8("Tôi: a\nb")))
        << w->history()->toPlainText().toStdString();

    // The keypad Enter and the send button send too; a pipe and a backslash are escaped.
    QTest::keyClicks(w->input(), "x|y\\");
    QTest::keyClick(w->input(), Qt::Key_Enter, Qt::KeypadModifier);
    const std::string escaped = "[CHAT] x\\py\\\\\n";
    EXPECT_EQ(pair.read_n(escaped.size()), escaped);
    QTest::keyClicks(w->input(), "  ok  ");
    w->send_button()->click();
    EXPECT_EQ(pair.read_n(10), "[CHAT] ok\n");
}

TEST(ChatWindowSend, BlankInputSendsNothingAndKeepsTheInput) {
    ChatWindow* w = fresh_chat();
    int calls = 0;
    w->set_send_callback([&](const QString&) {
        ++calls;
        return true;
    });
    const QString blank = QString("  \n \t") + QChar(0x2028) + " ";
    w->input()->setPlainText(blank);
    const QString before = w->input()->toPlainText();
    w->send_current();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(w->input()->toPlainText(), before);
    EXPECT_TRUE(w->history()->toPlainText().isEmpty());
}

TEST(ChatWindowSend, UnsentMessageStaysInTheInputWithANote) {
    LoopbackPair pair;
    pair.conn->close();  // the connection is gone: the write fails

    struct Case {
        const char* what;
        ChatWindow::SendCallback callback;
    };
    const Case cases[] = {
        {"no connection yet (no sender)", nullptr},
        {"sender reports failure", [](const QString&) { return false; }},
        {"write on a closed connection", sender_for(pair.conn)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatWindow* w = fresh_chat();
        w->set_send_callback(c.callback);
        w->input()->setPlainText("xin chao");
        w->send_current();
        EXPECT_EQ(w->input()->toPlainText(), "xin chao");
        const QString hist = w->history()->toPlainText();
        EXPECT_FALSE(hist.contains(u8("Tôi:"))) << "shown as sent: " << hist.toStdString();
        EXPECT_TRUE(hist.contains(ChatWindow::not_sent_note())) << hist.toStdString();
    }
}

TEST(ChatWindowHistory, HtmlIsShownLiterally) {
    ChatWindow* w = fresh_chat();
    w->append_teacher("<b>dam</b> & <script>x</script>\\nline2");
    w->append_me("<i>nghieng</i> a<br>b");
    const QString plain = w->history()->toPlainText();
    EXPECT_TRUE(plain.contains(u8("Giáo viên: <b>dam</b> & <script>x</script>\nline2")))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains(u8("Tôi: <i>nghieng</i> a<br>b"))) << plain.toStdString();
    // Each message is its own paragraph.
    EXPECT_EQ(w->history()->document()->blockCount(), 2);
}

TEST(ChatWindowHistory, KeptAcrossCloseAndReopen) {
    ChatWindow* w = fresh_chat();
    w->show();
    settle();
    w->append_teacher("chao em");
    w->input()->setPlainText("chua gui");
    w->close();
    settle();
    EXPECT_FALSE(w->isVisible());
    ChatWindow* again = ChatWindow::instance();
    EXPECT_EQ(again, w);
    again->show();
    settle();
    EXPECT_TRUE(again->history()->toPlainText().contains(u8("Giáo viên: chao em")));
    EXPECT_EQ(again->input()->toPlainText(), "chua gui");
}

TEST(ChatWindowLayout, TitleButtonsAndEmojiPopup) {
    ChatWindow* w = fresh_chat();
    EXPECT_EQ(w->windowTitle(), u8("Chat với giáo viên"));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->minimumSize(), QSize(500, 360));
    for (QPushButton* b : {w->emoji_button(), w->send_button()}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    EXPECT_EQ(w->emoji_button()->text(), u8("😀"));
    EXPECT_EQ(w->emoji_button()->toolTip(), u8("Chèn emoji"));
    EXPECT_EQ(w->send_button()->text(), u8("Gửi"));

    const QStringList& list = noru::EmojiPopup::emojis();
    ASSERT_EQ(list.size(), 32);
    EXPECT_EQ(list.front(), u8("😀"));
    EXPECT_EQ(list.back(), u8("⏰"));
    EXPECT_TRUE(list.contains(QString(QChar(0x26A0)) + QChar(0xFE0F)));

    w->show();
    // A popup closes when its window is activated after it: wait for that to have happened
    // (Wine delivers the activation some time after show()).
    w->activateWindow();
    const bool active = QTest::qWaitForWindowActive(w, 1000);
    settle();
    w->input()->setPlainText("hi ");
    QTextCursor cur = w->input()->textCursor();
    cur.movePosition(QTextCursor::End);
    w->input()->setTextCursor(cur);
    w->emoji_button()->click();
    settle();
    noru::EmojiPopup* popup = w->emoji_popup();
    ASSERT_TRUE(popup->isVisible()) << (active ? "" : "the window never became active");
    EXPECT_EQ(popup->objectName(), "EmojiPopup");
    EXPECT_EQ(popup->pos(), w->emoji_button()->mapToGlobal(QPoint(0, w->emoji_button()->height())));
    auto buttons = popup->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 32);
    QPushButton* third = nullptr;
    for (QPushButton* b : buttons)
        if (b->text() == list.at(2)) third = b;
    ASSERT_NE(third, nullptr);
    third->click();
    settle();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(w->input()->toPlainText(), QString("hi ") + list.at(2));
    w->hide();
}
