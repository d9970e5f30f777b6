#include "exam/exam_gui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "core/server_state.h"
#include "exam/matching_board.h"
#include "platform/system_info.h"
#include "support/http_test_server.h"
#include "support/widget_util.h"

namespace noru {
namespace {

std::string png_bytes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b.toStdString();
}

// Runs `step` from the event loop of whatever modal window is open once `ready` holds.
void when(std::function<bool()> ready, std::function<void()> step) {
    auto* t = new QTimer(qApp);
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, ready, step] {
        if (!ready()) return;
        t->stop();
        t->deleteLater();
        step();
    });
    t->start();
}

exam::ExamStudentDialog* open_dialog() {
    auto d = test::visible_top_level<exam::ExamStudentDialog>();
    return d.isEmpty() ? nullptr : d.first();
}

class ExamOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv.ok());
        set_server_ip("");
    }
    QString url(const std::string& path) {
        return QString::fromStdString("127.0.0.1:" + std::to_string(srv.port()) + path);
    }
    // The exam worker's download, then the dialog as the bus hands it over.
    void open(const QString& u, const std::string& class_name) {
        gui.showExam(exam::fetch_exam_for_dialog(u.toStdString(), nullptr, class_name, ""));
    }
    test::HttpTestServer srv;
    ExamGui gui;
};

TEST_F(ExamOpen, DownloadFailuresShowWhy) {
    srv.route("/array.json", {200, "[1,2]"});
    struct Case {
        const char* path;
        const char* reason;
    };
    const Case cases[] = {{"/missing.json", "404"},
                          {"/array.json", "Nội dung đề không phải JSON object."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QString text;
        if (platform::is_windows) {
            // MessageBoxW is out of Qt's reach: the test takes the text where it would go.
            gui.download_failure_box = [&](const QString& title, const QString& t) {
                EXPECT_EQ(title, QStringLiteral("Bài thi"));
                text = t;
            };
            open(url(c.path), "");
            EXPECT_TRUE(
                text.startsWith(QStringLiteral("Không tải được đề thi:\nhttp://127.0.0.1:")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QString("\n\n"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
        } else {
            // Elsewhere the failure is printed only: a box would hold the agent's GUI thread
            // until someone clicked it.
            bool boxed = false;
            QTimer watch;
            watch.setInterval(20);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (QMessageBox* box = test::box_with_title("Bài thi")) {
                    boxed = true;
                    box->accept();
                }
            });
            watch.start();
            testing::internal::CaptureStdout();
            open(url(c.path), "");
            const std::string printed = testing::internal::GetCapturedStdout();
            QApplication::processEvents();
            EXPECT_FALSE(boxed);
            EXPECT_NE(printed.find("[exam] tải/parse JSON lỗi: "), std::string::npos) << printed;
            EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
        }
    }
}

TEST_F(ExamOpen, BrokenDocumentsShowTheOpenError) {
    srv.route("/items.json", {200, R"({"type":"exam","items":[{"type":"essay"},"x"]})"});
    srv.route("/options.json", {200, R"({"type":"mcq_single","options":[1]})"});
    for (const char* path : {"/items.json", "/options.json"}) {
        QString text;
        when([] { return test::box_with_title("Bài thi") != nullptr; },
             [&] {
                 QMessageBox* box = test::box_with_title("Bài thi");
                 text = box->text();
                 box->accept();
             });
        open(url(path), "");
        EXPECT_TRUE(text.startsWith(QStringLiteral("Lỗi mở đề thi:\n"))) << text.toStdString();
    }
}

TEST_F(ExamOpen, OpensMaximisedWithItsPictureAndSubmits) {
    srv.route("/e/exam.json", {200, R"({"type":"exam","title":"Đề 1","items":[
                  {"type":"fill_blank","question":"*a*","image":"img/pic.png"},
                  {"type":"mcq_single","question":"q","options":["x","y"],"image":"img/pic.png"}]})"});
    srv.route("/e/img/pic.png", {200, png_bytes(50, 30)});
    std::string got_class;
    int submits = 0;
    exam::Json record;
    gui.make_submit = [&](ConnectionPtr, const QString& cls) {
        got_class = cls.toStdString();
        return [&](const exam::Json& r) {
            ++submits;
            record = r;
            return true;
        };
    };
    int reports = 0;
    gui.open_report = [&](const exam::Json&) { ++reports; };
    bool maximised = false, covers = false, picture = false, close_refused = false;
    when([] { return open_dialog() != nullptr; },
         [&] {
             exam::ExamStudentDialog* d = open_dialog();
             maximised =
                 d->isMaximized() && d->isModal() && (d->windowFlags() & Qt::FramelessWindowHint);
             // This X server has no window manager to carry out the maximise.
             covers = d->geometry() == d->screen()->availableGeometry();
             // The close is refused with its message while nothing is submitted.
             when([] { return test::box_with_title("Bài thi") != nullptr; },
                  [&] {
                      close_refused = test::box_with_title("Bài thi")->text() ==
                                      QStringLiteral("Bạn chỉ có thể đóng cửa sổ sau khi NỘP BÀI.");
                      test::box_with_title("Bài thi")->accept();
                  });
             d->close();
             when(
                 [d] {
                     auto* l = d->question_boxes()[0]->findChild<QLabel*>("picture");
                     return !l->pixmap(Qt::ReturnByValue).isNull();
                 },
                 [&, d] {
                     picture = true;
                     d->question_boxes()[1]->findChildren<QRadioButton*>()[1]->click();
                     when([] { return test::box_with_title("Nộp bài") != nullptr; },
                          [] {
                              test::box_with_title("Nộp bài")->button(QMessageBox::Yes)->click();
                          });
                     d->submit_button()->click();
                 });
         });
    open(url("/e/exam.json?class=L%E1%BB%9Bp%2010"), "");
    EXPECT_TRUE(maximised);
    EXPECT_TRUE(covers);
    EXPECT_TRUE(close_refused);
    EXPECT_TRUE(picture);
    EXPECT_EQ(got_class, "Lớp 10");
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(record.at("meta").at("class_name"), "Lớp 10");
    EXPECT_EQ(record.at("answers"), exam::Json::parse(R"([[""],1])"));
    EXPECT_EQ(record.at("exam").at("items")[0].at("image"), "pic.png");
    EXPECT_TRUE(test::pump_until([&] { return reports == 1; }));
    EXPECT_EQ(open_dialog(), nullptr);
}

// Without hooks of its own, the exam shows the matching board in its question and the record
// is the full one: matching answers per left element, a spoken answer with no file yet, and at
// time-up the meta keys in their order.
TEST_F(ExamOpen, MatchingBoardAndTheFullRecordAtTimeUp) {
    srv.route("/e/m.json", {200, R"({"type":"exam","title":"Ghép","time_limit_sec":2,"items":[
                  {"type":"matching","question":"Ghép","left_items":["a","b"],
                   "right_items":["x","y"],"shuffle_right":false},
                  {"type":"audio_record","question":"Nói","max_seconds":5}]})"});
    exam::Json record;
    gui.make_submit = [&](ConnectionPtr, const QString&) {
        return [&](const exam::Json& r) {
            record = r;
            return true;
        };
    };
    int pairs = -1;
    when([] { return open_dialog() != nullptr; },
         [&] {
             auto* board = open_dialog()->question_boxes()[0]->findChild<exam::MatchingBoard*>();
             pairs = board ? board->pairs() : 0;
             // A spoken answer waits for the teacher: the time-up says so in a box.
             when([] { return test::box_with_title("Thông báo") != nullptr; },
                  [] { test::box_with_title("Thông báo")->accept(); });
         });
    open(url("/e/m.json"), "10A1");
    EXPECT_EQ(pairs, 2);
    ASSERT_TRUE(record.is_object()) << "no submission at time-up";
    EXPECT_EQ(record.at("answers")[0], exam::Json::parse("[-1, -1]"));
    EXPECT_EQ(record.at("answers")[1].value("error", ""), "no_file") << record.at("answers")[1];
    std::vector<std::string> keys;
    for (const auto& kv : record.at("meta").items()) keys.push_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"class_name", "auto_submitted", "auto_reason",
                                              "submitted_at"}));
    EXPECT_EQ(record.at("meta").at("class_name"), "10A1");
    EXPECT_EQ(record.at("meta").at("auto_reason"), "time_up");
    EXPECT_EQ(record.at("exam").at("items")[0].at("right_items"),
              exam::Json::parse(R"(["x","y"])"));
}

}  // namespace
}  // namespace noru
