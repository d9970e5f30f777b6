#include "exam/exam_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "core/clip_player.h"
#include "exam/exam_collect.h"
#include "exam/matching_board.h"
#include "exam/question_box.h"
#include "exam/rich_text.h"
#include "platform/system_info.h"
#include "support/test_util.h"
#include "support/widget_util.h"

namespace noru::exam {
namespace {

// Presses `button` of the box titled `title` (and holding `text`) as soon as it shows, from
// inside whichever event loop runs then (the dialog's own boxes are modal).
std::shared_ptr<int> press_later(const QString& title, QMessageBox::StandardButton button,
                                 const QString& text = QString()) {
    auto pressed = std::make_shared<int>(0);
    auto* t = new QTimer(qApp);
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, title, button, text, pressed] {
        QMessageBox* box = test::box_with_title(title);
        if (!box || !box->text().contains(text)) return;
        ++*pressed;
        t->stop();
        t->deleteLater();
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->done(button);
    });
    t->start();
    return pressed;
}

Json questions(const std::vector<Json>& items, Json extra = Json::object()) {
    Json d = {{"type", "exam"}, {"title", "Kiểm tra"}, {"items", items}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

Json mcq(int n = 2) {
    Json opts = Json::array();
    for (int i = 0; i < n; ++i) opts.push_back("option " + std::to_string(i));
    return {{"type", "mcq_single"}, {"question", "Chọn một"}, {"options", opts}};
}

struct Counter {
    int calls = 0;
    Json last;
    bool result = true;
    SubmitCallback callback() {
        return [this](const Json& r) {
            ++calls;
            last = r;
            return result;
        };
    }
};

QString png_file(const test::TempDir& dir, const char* name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    QString path = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

QString base_of(const test::TempDir& dir) {
    return QUrl::fromLocalFile(QString::fromStdString(dir.path()) + "/").toString();
}

TEST(ExamRichText, Sanitize) {
    const QString editor =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<html><head><meta "
        "name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\np, li { white-space: "
        "pre-wrap; }\n</style></head><body style=\" font-family:'Ubuntu'; font-size:11pt;\">\n"
        "<p style=\"-qt-paragraph-type:empty; margin-top:0px;;  ; -qt-block-indent:0;\">Câu "
        "<b>hỏi</b></p>\r\n<p style=\"  \">x</p></body></html>";
    const QString out = sanitize_qrichtext_html(editor);
    for (const char* gone : {"DOCTYPE", "qrichtext", "white-space: pre-wrap", "-qt-", "\n", "\r",
                             "style=\"  \"", ";;"})
        EXPECT_FALSE(out.contains(gone)) << gone << "\n" << out.toStdString();
    EXPECT_TRUE(out.contains("\"Segoe UI\", sans-serif")) << out.toStdString();
    EXPECT_TRUE(out.contains("14pt"));
    EXPECT_TRUE(out.contains("Câu <b>hỏi</b>")) << out.toStdString();
    EXPECT_TRUE(out.contains("margin-top:0px; ")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("</div>"));
    EXPECT_TRUE(sanitize_qrichtext_html("  \n ").endsWith("<div>—</div>"));
    EXPECT_TRUE(sanitize_qrichtext_html("<body>no end").contains("<body>no end"));
}

TEST(ExamRichText, MimeTypeFromTheExtensionOnly) {
    const QString fallback = QStringLiteral("image/png");
    struct Case {
        QString name;
        const char* want;
    };
    const Case cases[] = {
        {QStringLiteral("a/b/pic.JPG"), "image/jpeg"},
        {QStringLiteral("x.gif"), "image/gif"},
        {QStringLiteral("noext"), "image/png"},
        {QStringLiteral("dot."), "image/png"},
        {QStringLiteral("a.p~g"), "image/png"},
        // A long outside name with NUL bytes: answered at once from its extension.
        {QString("a/") + QString(100000, QChar(0)) + QStringLiteral(".png"), "image/png"},
        {QStringLiteral("a.") + QString(40, 'x'), "image/png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exam::mime_type_for_name(c.name, fallback).toStdString(), c.want)
            << c.name.left(40).toStdString();
}

TEST(ExamRichText, NumberedPrompt) {
    struct Case {
        QString source;
        std::vector<QString> answers;
        std::vector<QString> present;
        std::vector<QString> absent;
    };
    const QString one = "<span style=\"color:#ff6a00; font-weight:700\">(1)</span>";
    const QString two = "<span style=\"color:#ff6a00; font-weight:700\">(2)</span>";
    const QString dots = "<span style=\"color:#888; letter-spacing:2px\">......</span>";
    const Case cases[] = {
        {"The *cat|kitty* sat on the *mat*.",
         {"  cat ", ""},
         {one + " <span style=\"color:#1242d2; font-weight:600\">cat</span>", two + dots},
         {"kitty", "*cat", "mat*"}},
        {"A *x*", {"<b>"}, {"&lt;b&gt;"}, {"<b>"}},
        {"line1\r\n\r\nline2\rline3", {}, {"line1<br>line2<br>line3"}, {"<br><br>"}},
        {"<p>a</p><div class=\"q\">b</div><h2>c</h2>", {}, {"a<br>b<br>c<br>"}, {"<p", "<h2"}},
        {"<ul><li>one</li><li>two</li></ul>", {}, {"• one<br>• two<br>"}, {"<ul", "<li"}},
        {"*a\nb*", {}, {"*a<br>b*"}, {"(1)"}},
        {"<img src=\"data:image/png;base64,AA\">",
         {},
         {"<img style=\"display:block; margin:6px 0; max-width:100%; height:auto;\" "
          "src=\"data:image/png;base64,AA\">"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString out = numbered_prompt(c.source, c.answers, QString());
        for (const auto& p : c.present) EXPECT_TRUE(out.contains(p)) << out.toStdString();
        for (const auto& a : c.absent) EXPECT_FALSE(out.contains(a)) << out.toStdString();
    }
}

TEST(ExamRichText, EmbedPictures) {
    test::TempDir dir;
    png_file(dir, "a.png", 4, 4);
    const QString base = base_of(dir);
    const QString out = embed_images_to_data_uri(
        "<html><head></head><body><img src=' a.png '><IMG alt=x SRC=\"missing.png\">"
        "<img src=\"data:image/gif;base64,R0lG\"></body></html>",
        base);
    EXPECT_TRUE(out.contains("<style>img{max-width:100%;height:auto;}</style></head>"));
    EXPECT_TRUE(out.contains("<img src='data:image/png;base64,iVBOR")) << out.toStdString();
    EXPECT_TRUE(out.contains("SRC=\"missing.png\""));
    EXPECT_TRUE(out.contains("data:image/gif;base64,R0lG"));
    EXPECT_EQ(embed_images_to_data_uri("", base), "");
}

// A fill-in prompt is rendered at every keystroke: with the field's cache its pictures are
// read once (a 2 MB picture made typing lag), and the result is the uncached one.
TEST(ExamRichText, NumberedPromptReadsItsPicturesOnce) {
    test::TempDir dir;
    const QString pic = png_file(dir, "p.png", 8, 8);
    const QString base = base_of(dir);
    const QString source = "<p>*a* <img src=\"p.png\"> <img src=\"gone.png\"></p>";
    EmbedCache cache;
    const QString first = numbered_prompt(source, {"x"}, base, &cache);
    EXPECT_EQ(first, numbered_prompt(source, {"x"}, base));
    EXPECT_TRUE(first.contains("data:image/png;base64,")) << first.toStdString();
    ASSERT_TRUE(QFile::remove(pic));
    // The picture is gone from the disk: only the cache can still give it.
    const QString again = numbered_prompt(source, {"xy"}, base, &cache);
    EXPECT_TRUE(again.contains("data:image/png;base64,")) << again.toStdString();
    EXPECT_TRUE(again.contains("gone.png"));
    EXPECT_FALSE(numbered_prompt(source, {"xy"}, base).contains("data:image/png;base64,"));
}

TEST(ExamQuestions, ClockText) {
    const std::pair<int64_t, const char*> cases[] = {
        {90, "01:30"},      {3725, "01:02:05"},        {0, "00:00"}, {-4, "00:00"}, {59, "00:59"},
        {3600, "01:00:00"}, {36000 * 10, "100:00:00"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(clock_text(s), text) << s;
    EXPECT_EQ(ExamStudentDialog::time_text(90), QStringLiteral("⏱️ 01:30"));
}

TEST(ExamQuestions, AnsweredRules) {
    using T = QuestionType;
    auto q = [](T t, size_t pairs = 0) {
        Question r;
        r.type = t;
        r.left_items.resize(pairs);
        r.right_items.resize(pairs);
        return r;
    };
    Answer a;
    EXPECT_FALSE(is_answered(q(T::mcq_single), a));
    a.index = 0;
    EXPECT_TRUE(is_answered(q(T::true_false), a));
    EXPECT_FALSE(is_answered(q(T::mcq_multi), a));
    a.indices = {1};
    EXPECT_TRUE(is_answered(q(T::mcq_multi), a));
    a.text = "  \n ";
    EXPECT_FALSE(is_answered(q(T::essay), a));
    a.blanks = {"x", " "};
    EXPECT_FALSE(is_answered(q(T::fill_blank), a));
    a.blanks = {"x", "y"};
    EXPECT_TRUE(is_answered(q(T::fill_blank), a));
    const Question empty_matching = q(T::matching);
    EXPECT_TRUE(is_answered(empty_matching, initial_answer(empty_matching)));
    const Question matching = q(T::matching, 2);
    EXPECT_FALSE(is_answered(matching, initial_answer(matching)));
    EXPECT_FALSE(is_answered(q(T::audio_record), a));
    Question fill = q(T::fill_blank);
    fill.question = "no blank";
    EXPECT_EQ(initial_answer(fill).blanks.size(), 1u);
}

class ExamDialogTest : public ::testing::Test {
  protected:
    void TearDown() override { test::pump(20); }
    ExamDialogOptions with(Counter& c) {
        ExamDialogOptions o;
        o.submit = c.callback();
        return o;
    }
};

TEST_F(ExamDialogTest, SidebarRowsAndStates) {
    std::vector<Json> items(13, mcq());
    Counter c;
    ExamStudentDialog dlg(questions(items), QString(), with(c));
    ASSERT_EQ(dlg.sidebar_buttons().size(), 13u);
    auto* grid = qobject_cast<QGridLayout*>(dlg.sidebar_buttons()[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    std::vector<int> per_row(3, 0);
    for (QPushButton* b : dlg.sidebar_buttons()) {
        int row, col, rs, cs;
        grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
        ASSERT_LT(row, 3);
        ++per_row[size_t(row)];
        EXPECT_EQ(b->size(), QSize(40, 40));
    }
    EXPECT_EQ(per_row, (std::vector<int>{6, 6, 1}));

    dlg.resize(1000, 700);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto state = [&](int i) {
        return dlg.sidebar_buttons()[size_t(i)]->property("state").toString();
    };
    EXPECT_EQ(state(0), "current");
    EXPECT_EQ(state(2), "");
    dlg.question_boxes()[2]->findChildren<QRadioButton*>()[1]->click();
    EXPECT_EQ(state(2), "answered");
    EXPECT_EQ(dlg.answers()[2].index, 1);

    // Scrolling so that question 5 sits in the middle of the view makes it current.
    QGroupBox* fifth = dlg.question_boxes()[4];
    fifth->findChildren<QRadioButton*>()[0]->click();
    test::pump(50);
    const int target =
        fifth->y() + fifth->height() / 2 - dlg.scroll_area()->viewport()->height() / 2;
    dlg.scroll_area()->verticalScrollBar()->setValue(target);
    EXPECT_EQ(dlg.current_question(), 4);
    EXPECT_EQ(state(4), "current");
    EXPECT_EQ(state(0), "");

    // A button of the list scrolls its question into view and makes it current.
    dlg.sidebar_buttons()[12]->click();
    EXPECT_EQ(dlg.current_question(), 12);
    const QRect seen(QPoint(0, dlg.scroll_area()->verticalScrollBar()->value()),
                     dlg.scroll_area()->viewport()->size());
    EXPECT_TRUE(seen.intersects(dlg.question_boxes()[12]->geometry()));
    EXPECT_EQ(state(4), "answered");
    EXPECT_EQ(c.calls, 0);
}

// With a single question the list is still wide enough for its title (the style sheet draws
// the title, which does not widen the box by itself).
TEST_F(ExamDialogTest, SidebarTitleFitsWithOneQuestion) {
    Counter c;
    ExamStudentDialog dlg(questions({mcq()}), QString(), with(c));
    dlg.resize(1000, 700);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* box = qobject_cast<QGroupBox*>(dlg.sidebar_buttons()[0]->parentWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Danh sách câu hỏi"));
    QFont bold = box->font();
    bold.setWeight(QFont::DemiBold);
    // The title starts 15 px in and has 6 px of padding on each side.
    EXPECT_GE(box->width(), 15 + 12 + QFontMetrics(bold).horizontalAdvance(box->title()));
}

TEST_F(ExamDialogTest, RefusesClosingUntilSubmitted) {
    Counter c;
    ExamStudentDialog dlg(questions({mcq()}), QString(), with(c));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto info = press_later("Bài thi", QMessageBox::Ok);
    EXPECT_FALSE(dlg.close());
    EXPECT_EQ(*info, 1);
    EXPECT_TRUE(dlg.isVisible());
    for (auto key : {std::make_pair(Qt::Key_Escape, Qt::NoModifier),
                     std::make_pair(Qt::Key_W, Qt::ControlModifier),
                     std::make_pair(Qt::Key_F4, Qt::AltModifier)}) {
        QTest::keyClick(&dlg, key.first, key.second);
        test::pump(20);
        EXPECT_TRUE(dlg.isVisible());
    }
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.submitted());

    dlg.question_boxes()[0]->findChildren<QRadioButton*>()[0]->click();
    dlg.submit_button()->click();
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(dlg.submitted());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(c.last.at("meta").at("auto_submitted"), false);
    EXPECT_EQ(c.last.at("answers"), Json::parse("[0]"));
    EXPECT_FALSE(dlg.submit_button()->isEnabled());
    EXPECT_FALSE(dlg.question_boxes()[0]->isEnabled());
}

TEST_F(ExamDialogTest, FailedSubmissionKeepsTheExamOpen) {
    Counter c;
    c.result = false;
    ExamStudentDialog dlg(questions({mcq()}), QString(), with(c));
    dlg.show();
    dlg.question_boxes()[0]->findChildren<QRadioButton*>()[0]->click();
    auto warned = press_later("Nộp bài", QMessageBox::Ok);
    dlg.submit_button()->click();
    EXPECT_EQ(*warned, 1);
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(dlg.submitted());
    EXPECT_TRUE(dlg.isVisible());
    dlg.question_boxes()[0]->findChildren<QRadioButton*>()[1]->click();
    c.result = true;
    dlg.submit_button()->click();
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(c.last.at("answers"), Json::parse("[1]"));
    EXPECT_TRUE(dlg.submitted());
}

TEST_F(ExamDialogTest, ConfirmationForUnansweredQuestions) {
    Counter c;
    ExamStudentDialog dlg(questions({mcq(), mcq()}), QString(), with(c));
    dlg.show();
    dlg.question_boxes()[0]->findChildren<QRadioButton*>()[0]->click();
    auto no = press_later("Nộp bài", QMessageBox::No);
    dlg.submit_button()->click();
    EXPECT_EQ(*no, 1);
    EXPECT_EQ(c.calls, 0);
    auto yes = press_later("Nộp bài", QMessageBox::Yes);
    dlg.submit_button()->click();
    EXPECT_EQ(*yes, 1);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.last.at("answers"), Json::parse("[0,-1]"));
}

TEST_F(ExamDialogTest, TimeUpWhileTheConfirmationIsOpenSubmitsOnce) {
    Counter c;
    ExamStudentDialog dlg(questions({mcq()}, {{"time_limit_sec", 2}}), QString(), with(c));
    dlg.show();
    EXPECT_TRUE(dlg.time_label()->text().startsWith(QStringLiteral("⏱️ 00:0")));
    EXPECT_TRUE(dlg.time_label()->styleSheet().contains("#b00020"));
    bool asked = false;
    QTimer::singleShot(100, [&] { asked = test::box_with_title("Nộp bài") != nullptr; });
    // Returns once the question is gone: the time-up closes it and submits by itself.
    dlg.submit_button()->click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.last.at("meta").at("auto_submitted"), true);
    EXPECT_EQ(c.last.at("meta").at("auto_reason"), "time_up");
    EXPECT_TRUE(dlg.closable());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(test::box_with_title("Nộp bài"), nullptr);
    // A later press of the button does nothing.
    dlg.submitByButton();
    test::pump(50);
    EXPECT_EQ(c.calls, 1);
}

// The fallback upload's message box runs a modal loop in which the deadline's timer and the
// button fire again. Whatever the order of button, box and deadline, one record leaves: the
// button's when it got through, else the time-up's after it.
TEST_F(ExamDialogTest, OneRecordWhateverTheOrderOfButtonBoxAndDeadline) {
    struct Case {
        const char* name;
        bool button_first;  // the button's submission holds the box; else the time-up's does
        bool first_ok;      // the submission holding the box got through
        int calls;
        bool delivered_auto;  // the record that left is the time-up's
    };
    const Case cases[] = {
        {"button box, deadline inside, delivered", true, true, 1, false},
        {"button box, deadline inside, failed", true, false, 2, true},
        {"time-up box, button inside, delivered", false, true, 1, true},
        {"time-up box, button inside, failed", false, false, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int calls = 0;
        int delivered = 0;
        Json last_delivered;
        ExamStudentDialog* self = nullptr;
        ExamDialogOptions o;
        o.submit = [&](const Json& r) {
            const bool first = ++calls == 1;
            bool ok = true;
            if (first) {
                ok = k.first_ok;
                // The box is open: the other trigger fires inside its loop.
                if (k.button_first) {
                    EXPECT_TRUE(test::pump_until(
                        [&] { return self->time_label()->text().endsWith("00:00"); }, 10000));
                    test::pump(100);
                } else {
                    self->submitByButton();
                    test::pump(50);
                }
            }
            if (ok) {
                ++delivered;
                last_delivered = r;
            }
            return ok;
        };
        ExamStudentDialog dlg(questions({mcq()}, {{"time_limit_sec", 2}}), QString(), std::move(o));
        self = &dlg;
        dlg.show();
        dlg.question_boxes()[0]->findChildren<QRadioButton*>()[0]->click();
        // Only a failed time-up submission tells the student with a box.
        std::shared_ptr<int> told;
        if (!k.button_first && !k.first_ok) told = press_later("Thông báo", QMessageBox::Ok);
        if (k.button_first)
            dlg.submit_button()->click();
        else
            ASSERT_TRUE(test::pump_until([&] { return calls > 0; }, 10000));
        test::pump_until([&] { return dlg.submitted(); }, 3000);
        test::pump(100);
        EXPECT_EQ(calls, k.calls);
        EXPECT_EQ(delivered, k.first_ok || k.calls > 1 ? 1 : 0);
        if (delivered) {
            EXPECT_EQ(last_delivered.at("meta").at("auto_submitted"), k.delivered_auto);
        }
        EXPECT_TRUE(dlg.submitted());
        // Nothing more leaves afterwards.
        dlg.submitByButton();
        dlg.submitAtTimeUp();
        test::pump(50);
        EXPECT_EQ(calls, k.calls);
        if (told) {
            EXPECT_EQ(*told, 1);
        }
    }
}

TEST_F(ExamDialogTest, TimeUpFailureAndManualGradingMessages) {
    struct Case {
        bool result;
        const char* type;
        QString title;
    };
    const Case cases[] = {
        {false, "mcq_single", "Thông báo"},
        {true, "essay", "Thông báo"},
    };
    for (const auto& k : cases) {
        Counter c;
        c.result = k.result;
        Json q = mcq();
        q["type"] = k.type;
        ExamStudentDialog dlg(questions({q}, {{"time_limit_sec", "1"}}), QString(), with(c));
        auto shown = press_later(k.title, QMessageBox::Ok);
        dlg.show();
        EXPECT_TRUE(test::pump_until([&] { return !dlg.isVisible() && *shown == 1; }, 4000))
            << k.type;
        EXPECT_EQ(c.calls, 1);
        EXPECT_TRUE(dlg.submitted());
    }
}

TEST_F(ExamDialogTest, EnterInAFieldSubmitsButAddsALineInTheEssay) {
    Counter c;
    Json fill = {{"type", "fill_blank"}, {"question", "A *x* and *y*"}};
    Json essay = {{"type", "essay"}, {"question", "Viết"}};
    ExamStudentDialog dlg(questions({fill, essay}), QString(), with(c));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    auto* editor = dlg.findChild<QPlainTextEdit*>("essay");
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, "one");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "two");
    EXPECT_EQ(editor->toPlainText(), "one\ntwo");
    EXPECT_EQ(dlg.answers()[1].text, "one\ntwo");
    EXPECT_EQ(c.calls, 0);

    const auto fields = dlg.findChildren<QLineEdit*>("blank");
    ASSERT_EQ(fields.size(), 2);
    fields[0]->setFocus();
    QTest::keyClicks(fields[0], "cat");
    EXPECT_EQ(dlg.answers()[0].blanks, (std::vector<QString>{"cat", ""}));
    auto* prompt = dlg.question_boxes()[0]->findChild<QLabel*>("prompt");
    EXPECT_TRUE(prompt->text().contains(">cat</span>")) << prompt->text().toStdString();
    auto asked = press_later("Nộp bài", QMessageBox::Yes, QStringLiteral("Vẫn còn câu"));
    // The essay makes the exam graded by the teacher: a message instead of the report.
    auto done = press_later("Nộp bài", QMessageBox::Ok, QStringLiteral("Chờ GV chấm"));
    QTest::keyClick(fields[0], Qt::Key_Return);
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(*done, 1);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.last.at("answers"), Json::parse(R"([["cat",""],"one\ntwo"])"));
}

TEST_F(ExamDialogTest, EssayWordLimit) {
    Counter c;
    Json essay = {{"type", "essay"}, {"max_words", 5}, {"placeholder", "  gợi ý "}};
    ExamStudentDialog dlg(questions({essay}), QString(), with(c));
    auto* editor = dlg.findChild<QPlainTextEdit*>("essay");
    auto* counter = dlg.findChild<QLabel*>("wordCount");
    EXPECT_EQ(editor->placeholderText(), "gợi ý");
    EXPECT_EQ(counter->text(), QStringLiteral("0/5 từ"));
    editor->insertPlainText("một  hai\tba bốn\nnăm sáu bảy tám");
    EXPECT_EQ(editor->toPlainText(), "một hai ba bốn năm");
    EXPECT_EQ(dlg.answers()[0].text, "một hai ba bốn năm");
    EXPECT_EQ(counter->text(), QStringLiteral("5/5 từ"));
}

TEST_F(ExamDialogTest, PicturesAndPlayers) {
    test::TempDir dir;
    png_file(dir, "tall.png", 300, 600);
    test::write_file(dir.file("broken.png"), "not a picture");
    std::vector<Json> items = {
        {{"type", "fill_blank"}, {"question", "*a*"}, {"image", "tall.png"}, {"audio", "s.flac"}},
        {{"type", "fill_blank"}, {"question", "*a*"}, {"image", "broken.png"}, {"audio", "s.MP3"}},
        {{"type", "fill_blank"}, {"question", "*a*"}, {"image", "gone.png"}, {"audio", "s.ogg"}},
        {{"type", "matching"}, {"left_items", Json::array()}, {"right_items", {"x"}}},
        {{"type", "matching"}, {"left_items", {"a"}}, {"right_items", {"x"}}},
        {{"type", "audio_record"}, {"max_seconds", 30}, {"points", 2.5}},
    };
    Counter c;
    ExamStudentDialog dlg(questions(items), base_of(dir), with(c));
    auto picture = [&](int i) {
        return dlg.question_boxes()[size_t(i)]->findChild<QLabel*>("picture");
    };
    ASSERT_TRUE(test::pump_until([&] { return !picture(0)->pixmap(Qt::ReturnByValue).isNull(); }));
    EXPECT_EQ(picture(0)->pixmap(Qt::ReturnByValue).height(), 260);
    EXPECT_TRUE(picture(0)->text().isEmpty());
    ASSERT_TRUE(test::pump_until(
        [&] { return picture(1)->text() != QStringLiteral("(Đang tải ảnh...)"); }));
    EXPECT_EQ(picture(1)->text(), QStringLiteral("(Không hiển thị được ảnh)"));
    ASSERT_TRUE(test::pump_until(
        [&] { return picture(2)->text() != QStringLiteral("(Đang tải ảnh...)"); }));
    EXPECT_TRUE(picture(2)->text().startsWith(QStringLiteral("(Không tải được ảnh: ")))
        << picture(2)->text().toStdString();
    EXPECT_EQ(dlg.players().size(), 2u);
    EXPECT_EQ(dlg.question_boxes()[0]->findChildren<InlinePlayer*>().size(), 0);
    EXPECT_EQ(dlg.question_boxes()[1]->findChildren<InlinePlayer*>().size(), 1);
    InlinePlayer* player = dlg.players()[0];
    EXPECT_EQ(player->slider()->maximum(), 1000);
    EXPECT_EQ(player->button()->width(), 48);
    // The clip is not there (its download failed): the player says so, with the controls off.
    EXPECT_EQ(player->time_label()->text(), QStringLiteral("Không phát được (codec/định dạng)."));
    EXPECT_FALSE(player->button()->isEnabled());
    EXPECT_FALSE(player->slider()->isEnabled());

    auto labels = [&](int i) {
        QStringList l;
        for (auto* w : dlg.question_boxes()[size_t(i)]->findChildren<QLabel*>()) l << w->text();
        return l;
    };
    EXPECT_TRUE(labels(3).contains(QStringLiteral("(Câu matching không có dữ liệu)")));
    EXPECT_EQ(dlg.question_boxes()[3]->findChild<QWidget*>("matchingBoardSlot"), nullptr);
    EXPECT_NE(dlg.question_boxes()[4]->findChild<QWidget*>("matchingBoardSlot"), nullptr);
    EXPECT_NE(dlg.question_boxes()[5]->findChild<QWidget*>("audioRecordSlot"), nullptr);
    EXPECT_EQ(dlg.question_boxes()[5]->title(),
              QStringLiteral("Câu 6 [Ghi âm câu trả lời] - 2.5 điểm (tối đa 30s)"));
    EXPECT_EQ(dlg.question_boxes()[0]->title(),
              QStringLiteral("Câu 1 [Điền từ đúng vào ô trống] - 1 điểm"));
    // The empty matching question does not block the unanswered test.
    EXPECT_TRUE(is_answered(dlg.questions()[3], dlg.answers()[3]));
}

// The clip player comes from its module beside the program (on Linux) or from the program
// itself: a player that cannot be made would leave every exam clip silent.
TEST(ClipPlayerModule, IsFoundWhereTheBuildPutsIt) {
    QObject owner;
    std::string err;
    auto player = make_clip_player(&owner, &err);
    EXPECT_TRUE(player) << err;
}

// An uncompressed 8-bit grey TIFF of 2 x 1 pixels (Qt's readers on Windows have no TIFF).
std::string tiff_bytes() {
    std::string s("II*\0", 4);
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le(8, 4);
    const std::pair<uint16_t, uint32_t> tags[] = {{256, 2}, {257, 1}, {258, 8},
                                                  {259, 1}, {262, 1}, {273, 8 + 2 + 8 * 12 + 4},
                                                  {277, 1}, {278, 1}, {279, 2}};
    le(uint32_t(std::size(tags)), 2);
    for (const auto& [tag, value] : tags) {
        le(tag, 2);
        le(tag == 256 || tag == 257 || tag >= 273 ? 4 : 3, 2);  // LONG, or SHORT
        le(1, 4);
        le(value, 4);
    }
    le(0, 4);
    return s + std::string("\x20\xe0", 2);
}

TEST_F(ExamDialogTest, APictureQtCannotReadFallsBackToTheSystemCodec) {
    test::TempDir dir;
    test::write_file(dir.file("grey.tif"), tiff_bytes());
    Json fill = {{"type", "fill_blank"}, {"question", "*a*"}, {"image", "grey.tif"}};
    Counter c;
    ExamStudentDialog dlg(questions({fill}), base_of(dir), with(c));
    QLabel* picture = dlg.question_boxes()[0]->findChild<QLabel*>("picture");
    ASSERT_TRUE(test::pump_until([&] {
        return picture->text() != QStringLiteral("(Đang tải ảnh...)") ||
               !picture->pixmap(Qt::ReturnByValue).isNull();
    }));
    const bool qt_reads_tiff = !QImage::fromData(QByteArray::fromStdString(tiff_bytes())).isNull();
    if (platform::is_windows || qt_reads_tiff) {
        // WIC on Windows; on Linux only when Qt's TIFF plugin is installed (Linux has no other).
        EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), QSize(2, 1))
            << picture->text().toStdString();
    } else {
        EXPECT_EQ(picture->text(), QStringLiteral("(Không hiển thị được ảnh)"));
    }
}

TEST_F(ExamDialogTest, PluggedAnswerWidgetsWriteTheAnswer) {
    Counter c;
    ExamDialogOptions o = with(c);
    std::function<void(const std::vector<int>&)> matching_changed;
    std::function<void(const QString&, int64_t)> audio_changed;
    o.widgets.matching = [&](const Question& q, auto changed, QWidget* parent) {
        EXPECT_EQ(q.pair_count(), 2u);
        matching_changed = changed;
        return new QLabel("board", parent);
    };
    o.widgets.audio_record = [&](const Question& q, auto changed, QWidget* parent) {
        EXPECT_EQ(q.max_seconds, 60);
        audio_changed = changed;
        return new QLabel("recorder", parent);
    };
    ExamStudentDialog dlg(
        questions(
            {{{"type", "matching"}, {"left_items", {"a", "b", "c"}}, {"right_items", {"x", "y"}}},
             {{"type", "audio_record"}}}),
        QString(), std::move(o));
    ASSERT_TRUE(matching_changed && audio_changed);
    EXPECT_EQ(dlg.answers()[0].pairs, (std::vector<int>{-1, -1}));
    matching_changed({1, 0});
    audio_changed("/tmp/rec.wav", 1500);
    EXPECT_EQ(dlg.sidebar_buttons()[1]->property("state").toString(), "answered");
    EXPECT_EQ(dlg.answers()[0].pairs, (std::vector<int>{1, 0}));
    EXPECT_EQ(dlg.answers()[1].record_ms, 1500);
}

TEST_F(ExamDialogTest, EmptyExamIsRefused) {
    Counter c;
    ExamStudentDialog dlg(questions({{{"type", "quiz"}}}), QString(), with(c));
    EXPECT_TRUE(dlg.empty());
    auto warned = press_later("Bài thi", QMessageBox::Ok);
    EXPECT_EQ(dlg.run(), QDialog::Rejected);
    EXPECT_EQ(*warned, 1);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(ExamDialogTest, BadQuestionValuesFailTheConstruction) {
    Counter c;
    EXPECT_THROW(ExamStudentDialog(questions({{{"type", "mcq_single"}, {"options", {1, 2}}}}),
                                   QString(), with(c)),
                 ExamError);
}

TEST_F(ExamDialogTest, ScreenshotOfFourQuestions) {
    test::TempDir dir;
    png_file(dir, "pic.png", 320, 180);
    Json tf = {{"type", "true_false"},
               {"question", "Trái đất quay quanh mặt trời"},
               {"options", {"Đúng", "Sai"}},
               {"image", "pic.png"}};
    Json multi = {{"type", "mcq_multi"},
                  {"question", "Chọn các số chẵn"},
                  {"options", {"1", "2", "3", "4"}},
                  {"points", 2}};
    Json fill = {{"type", "fill_blank"}, {"question", "Thủ đô của Việt Nam là *Hà Nội|Hanoi*."}};
    Json single = mcq(3);
    Counter c;
    ExamStudentDialog dlg(questions({single, tf, multi, fill}, {{"time_limit_sec", 900}}),
                          base_of(dir), with(c));
    dlg.resize(1280, 900);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    test::pump(300);
    EXPECT_EQ(dlg.time_label()->text(), QStringLiteral("⏱️ 14:59"));
    EXPECT_EQ(dlg.question_boxes()[1]->findChildren<QRadioButton*>()[0]->text(), "True");
    const QImage shot = dlg.grab().toImage();
    const QString out = QString::fromStdString(test::bin_dir()) + "/../test_artifacts";
    QDir().mkpath(out);
    ASSERT_TRUE(shot.save(
        out + (platform::is_windows ? "/exam_dialog_windows.png" : "/exam_dialog_linux.png")));
    // The top bar is drawn in the exam's blue.
    EXPECT_EQ(shot.pixelColor(5, 5), QColor("#0b5cab"));
}

// At 1280 x 720: options are plain text ("&" kept, no shortcut), and the question area is
// white at 30 % over the background picture, not the style's opaque grey.
TEST_F(ExamDialogTest, PlainOptionsAndATranslucentQuestionAreaAt1280x720) {
    test::TempDir dir;
    QImage bg(64, 64, QImage::Format_RGB32);
    bg.fill(Qt::black);
    const QString bg_path = QString::fromStdString(dir.file("bg.png"));
    ASSERT_TRUE(bg.save(bg_path, "PNG"));
    Json single = {{"type", "mcq_single"},
                   {"question", "Phim hoạt hình"},
                   {"options", {"Tom & Jerry", "A&&B"}}};
    Json multi = {{"type", "mcq_multi"}, {"question", "Chọn"}, {"options", {"R&D"}}};
    Counter c;
    ExamDialogOptions o = with(c);
    o.background = bg_path;
    ExamStudentDialog dlg(questions({single, multi}), base_of(dir), std::move(o));
    dlg.resize(1280, 720);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    test::pump(200);
    const auto radios = dlg.question_boxes()[0]->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    const char* shown[] = {"Tom & Jerry", "A&&B"};
    for (int i = 0; i < 2; ++i) {
        // A button shows "&&" as one "&" and marks no letter.
        QString visible = radios[i]->text();
        visible.replace(QStringLiteral("&&"), QStringLiteral("&"));
        EXPECT_EQ(visible, QString::fromUtf8(shown[i]));
        EXPECT_TRUE(QKeySequence::mnemonic(radios[i]->text()).isEmpty()) << shown[i];
    }
    const auto checks = dlg.question_boxes()[1]->findChildren<QCheckBox*>();
    ASSERT_EQ(checks.size(), 1);
    EXPECT_TRUE(QKeySequence::mnemonic(checks[0]->text()).isEmpty());

    auto* scroll = dlg.findChild<QScrollArea*>("examScroll");
    ASSERT_NE(scroll, nullptr);
    QWidget* vp = scroll->viewport();
    // Below the last box: only the viewport over the black picture.
    const QPoint free_spot = vp->mapTo(&dlg, QPoint(20, vp->height() - 20));
    const QColor got = dlg.grab().toImage().pixelColor(free_spot);
    for (int v : {got.red(), got.green(), got.blue()})
        EXPECT_NEAR(v, 77, 4) << got.name().toStdString();
}

// The question list's title: raised 15 px against the frame (beyond the 26 px margin's
// place) and whole, not cut at the box's top edge.
TEST_F(ExamDialogTest, SidebarTitleIsRaisedAndWhole) {
    Counter c;
    ExamStudentDialog dlg(questions({mcq()}), QString(), with(c));
    auto* box = dlg.findChild<QGroupBox*>("SidebarBox");
    ASSERT_NE(box, nullptr);
    // The same box at the 26 px margin alone, for the title's place without the raise.
    auto* plain = new QGroupBox(box->title(), &dlg);
    plain->setObjectName("SidebarBox");
    plain->setStyleSheet("QGroupBox#SidebarBox { margin-top: 26px; }");
    dlg.resize(1280, 720);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    test::pump(100);
    auto rects = [](QGroupBox* b) {
        QStyleOptionGroupBox opt;
        opt.initFrom(b);
        opt.text = b->title();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        return std::make_pair(
            b->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, b),
            b->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, b));
    };
    const auto [label, frame] = rects(box);
    const auto [plain_label, plain_frame] = rects(plain);
    EXPECT_GE(label.top(), 0) << "the title is cut off";
    EXPECT_EQ((frame.top() - label.top()) - (plain_frame.top() - plain_label.top()), 15);
}

// Every question's content fully visible on a 1280 x 720 screen: a picture wider than the
// question scaled to it, a long option wrapped, the matching board at its full width with a
// scroll bar to reach its right boxes. The screenshot is kept with the test's artifacts.
TEST_F(ExamDialogTest, EverythingFitsAt1280x720) {
    test::TempDir dir;
    png_file(dir, "wide.png", 1600, 200);
    std::string long_option;
    while (long_option.size() < 330) long_option += "một lựa chọn rất dài ";
    Json pic = {{"type", "mcq_single"},
                {"question", "Ảnh rộng"},
                {"options", {"Tom & Jerry", long_option}},
                {"image", "wide.png"}};
    Json match = {{"type", "matching"},
                  {"question", "Nối"},
                  {"left_items", {"một", "hai", "ba"}},
                  {"right_items", {"1", "2", "3"}},
                  {"shuffle_right", false}};
    Counter c;
    ExamDialogOptions o = with(c);
    const QString base = base_of(dir);
    o.widgets.matching = [base](const Question& q,
                                std::function<void(const std::vector<int>&)> changed,
                                QWidget* parent) {
        return make_matching_board(q, std::move(changed), base, parent);
    };
    ExamStudentDialog dlg(questions({pic, match}), base, std::move(o));
    dlg.resize(1280, 720);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    test::pump(300);

    // The picture: its width attribute within the prompt label.
    QLabel* prompt = dlg.question_boxes()[0]->findChild<QLabel*>("prompt");
    ASSERT_NE(prompt, nullptr);
    const QRegularExpressionMatch m =
        QRegularExpression("<img [^>]*width=\"(\\d+)\"").match(prompt->text());
    ASSERT_TRUE(m.hasMatch()) << prompt->text().toStdString();
    EXPECT_LE(m.captured(1).toInt(), prompt->contentsRect().width());
    EXPECT_LE(prompt->width(), dlg.question_boxes()[0]->width());

    // The long option: on several lines, none wider than its button.
    const auto radios = dlg.question_boxes()[0]->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    QRadioButton* longest = radios[1];
    EXPECT_GE(longest->text().count('\n'), 1) << longest->text().toStdString();
    EXPECT_LE(longest->sizeHint().width(), longest->width());
    EXPECT_GE(longest->height(), longest->sizeHint().height());
    EXPECT_LE(longest->geometry().right(), dlg.question_boxes()[0]->contentsRect().right());

    // The board: never narrower than its geometry; what the box cannot show scrolls.
    auto* board = dlg.question_boxes()[1]->findChild<MatchingBoard*>();
    auto* area = dlg.question_boxes()[1]->findChild<QScrollArea*>("matchingScroll");
    ASSERT_NE(board, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_GE(board->width(), board->sizeHint().width());
    EXPECT_EQ(area->horizontalScrollBar()->maximum(),
              std::max(0, board->width() - area->viewport()->width()));
    // Narrower than the board (the dialog's least width): the rest is reached by scrolling.
    dlg.resize(dlg.minimumWidth(), 720);
    EXPECT_TRUE(test::pump_until([&] {
        return area->viewport()->width() < board->width() &&
               area->horizontalScrollBar()->isVisible();
    }));
    EXPECT_GE(board->width(), board->sizeHint().width());
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), board->width() - area->viewport()->width());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible())
        << "board " << board->width() << " viewport " << area->viewport()->width() << " area "
        << area->width() << " max " << area->horizontalScrollBar()->maximum() << " policy "
        << area->horizontalScrollBarPolicy();
    dlg.resize(1280, 720);
    test::pump(100);

    const QString out = QString::fromStdString(test::bin_dir()) + "/../test_artifacts";
    QDir().mkpath(out);
    EXPECT_TRUE(dlg.grab().toImage().save(out + (platform::is_windows
                                                     ? "/exam_dialog_1280x720_windows.png"
                                                     : "/exam_dialog_1280x720_linux.png")));
}

}  // namespace
}  // namespace noru::exam
