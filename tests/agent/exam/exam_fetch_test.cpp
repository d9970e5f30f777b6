#include "exam/exam_fetch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "core/text.h"
#include "support/http_test_server.h"
#include "support/test_util.h"

namespace noru::exam {
namespace {

TEST(ExamFetch, ClassFromUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/e.json?class=10A1", "10A1"},
        {"http://h/e.json?class=L%E1%BB%9Bp+10", "Lớp 10"},
        {"http://h/e.json?class=a&class=b", "b"},
        {"http://h/e.json?class=a&class=", ""},
        {"http://h/e.json?x=1", ""},
        {"http://h/e.json", ""},
        {"http://h/e.json?class=L%25E1%25BB%259Bp", "Lớp"},
        {"h/e.json?class=A%26B#frag", "A&B"},
    };
    for (const auto& [url, cls] : cases) EXPECT_EQ(class_from_url(url), cls) << url;
}

TEST(ExamFetch, NormaliseUrl) {
    struct Case {
        const char* url;
        const char* console;
        const char* expect;
    };
    const Case cases[] = {
        {"10.0.0.5:8000/exam.json", "", "http://10.0.0.5:8000/exam.json"},
        {"https://h/e.json", "10.1.1.1", "https://h/e.json"},
        {"http://localhost:8765/e.json", "10.1.1.1", "http://10.1.1.1:8765/e.json"},
        {"http://LocalHost/e.json?a=1", "10.1.1.1", "http://10.1.1.1/e.json?a=1"},
        {"http://user:pw@127.0.0.1:81/e", "10.1.1.1", "http://10.1.1.1:81/e"},
        {"http://localhost:8765/e.json", "", "http://localhost:8765/e.json"},
        {"http://localhost:99999/e.json", "10.1.1.1", "http://localhost:99999/e.json"},
        {"http://localhost:8x/e.json", "10.1.1.1", "http://localhost:8x/e.json"},
        {"http://127.0.0.2:8765/e.json", "10.1.1.1", "http://127.0.0.2:8765/e.json"},
        {"localhost/e.json", "10.1.1.1", "http://10.1.1.1/e.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_exam_url(c.url, c.console), c.expect) << c.url;
}

TEST(ExamFetch, RequestForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/đề thi/ảnh 1.png", "http://h/%C4%91%E1%BB%81%20thi/%E1%BA%A3nh%201.png"},
        {"http://h/%C4%91%E1%BB%81%20thi/a.png", "http://h/%C4%91%E1%BB%81%20thi/a.png"},
        {"http://h/a.json?class=L%E1%BB%9Bp 10&x", "http://h/a.json?class=L%E1%BB%9Bp+10&x="},
        {"http://h:81/a+b@c:d~e.png#f", "http://h:81/a+b@c:d~e.png#f"},
        {"http://h/a.png?v=1/2", "http://h/a.png?v=1%2F2"},
        {"http://h/100%.png", "http://h/100%.png"},
    };
    for (const auto& [url, form] : cases) EXPECT_EQ(request_form(url), form) << url;
}

TEST(ExamFetch, MediaNames) {
    const std::string folder = folder_url("http://h:81/exams/de%201/exam.json?class=x");
    EXPECT_EQ(folder, "http://h:81/exams/de%201/");
    EXPECT_EQ(folder_url("http://h"), "http://h/");
    struct Case {
        const char* ref;
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"pic.png", "http://h:81/exams/de%201/pic.png", "pic.png"},
        {"  ../img/a.png?v=2 ", "http://h:81/exams/img/a.png?v=2", "a.png"},
        {"/root.png", "http://h:81/root.png", "root.png"},
        {"https://cdn/x/y.jpg", "https://cdn/x/y.jpg", "y.jpg"},
        {"ảnh 1.png", "http://h:81/exams/de%201/%E1%BA%A3nh%201.png", "ảnh 1.png"},
        {"sub/", "http://h:81/exams/de%201/sub/", ""},
        {"data:image/png;base64,AAAA", "", ""},
        {"CID:x", "", ""},
        {"   ", "", ""},
        {"..", "http://h:81/exams/", ""},
        {"a%2F..%2F..%2Fevil.png", "http://h:81/exams/de%201/a%2F..%2F..%2Fevil.png", "evil.png"},
        {"dir\\b.png", "http://h:81/exams/de%201/dir%5Cb.png", "b.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const std::string url = absolute_media_url(c.ref, folder);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(url.empty() ? std::string() : local_media_name(url), c.name);
    }
    // The rewritten reference leads back to the same file, whatever the name holds.
    for (const char* name : {"a b.png", "ảnh.png", "100%.png", "a:b#c?.png"}) {
        const QUrl base = QUrl::fromLocalFile("/tmp/noru_exam_x/");
        const QUrl file = base.resolved(QUrl(QString::fromStdString(local_reference(name))));
        EXPECT_EQ(file.toLocalFile(),
                  QString::fromUtf8("/tmp/noru_exam_x/") + QString::fromUtf8(name));
    }
}

// An exam server on loopback with the files of one exam.
class ExamServer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(srv.ok()); }
    std::string base() const { return "127.0.0.1:" + std::to_string(srv.port()); }
    test::HttpTestServer srv;
};

std::string file_in(const PreparedExam& p, const std::string& name) {
    return QDir(QString::fromStdString(p.media_folder))
        .filePath(QString::fromStdString(name))
        .toStdString();
}

TEST_F(ExamServer, DownloadsAndRewritesMedia) {
    const std::string doc = R"({"type":"exam","time_limit_sec":"600","items":[
        {"type":"mcq_single","image":"img/a.png","audio":"../clips/c.mp3","options":["x"],
         "question_html":"<p><img src=\"http://127.0.0.1:)" +
                            std::to_string(srv.port()) +
                            R"(/abs/b.png\"><img src='data:image/png;base64,AAAA'></p>"},
        {"type":"essay","image":"other/a.png?v=3"},
        {"type":"fill_blank","question":"*x*","image":"missing.png"},
        {"type":"matching","left_items":["<img src='m/l.png'>","bare.png"],"right_items":["r","s"]},
        {"type":"essay","image":"đề thi/ảnh 1.png"}
    ]})";
    srv.route("/exams/e1/exam.json", {200, doc});
    srv.route("/exams/e1/img/a.png", {200, "first a"});
    srv.route("/exams/clips/c.mp3", {200, "mp3"});
    srv.route("/abs/b.png", {200, "b"});
    srv.route("/exams/e1/other/a.png", {200, "second a"});
    srv.route("/exams/e1/m/l.png", {200, "l"});
    srv.route("/exams/e1/%C4%91%E1%BB%81%20thi/%E1%BA%A3nh%201.png", {200, "vn"});

    const PreparedExam p = prepare_exam(base() + "/exams/e1/exam.json?class=10A", "", "");
    EXPECT_EQ(p.class_name, "10A");
    EXPECT_EQ(p.url, "http://" + base() + "/exams/e1/exam.json?class=10A");
    EXPECT_EQ(p.time_limit_sec, 600);
    EXPECT_EQ(QFileInfo(QString::fromStdString(p.media_folder)).fileName().left(10), "noru_exam_");
    EXPECT_TRUE(starts_with(p.local_base, "file://"));
    EXPECT_EQ(p.local_base.back(), '/');

    EXPECT_EQ(test::read_file(file_in(p, "a.png")), "first a");
    EXPECT_EQ(test::read_file(file_in(p, "c.mp3")), "mp3");
    EXPECT_EQ(test::read_file(file_in(p, "b.png")), "b");
    EXPECT_EQ(test::read_file(file_in(p, "l.png")), "l");
    EXPECT_EQ(test::read_file(file_in(p, "ảnh 1.png")), "vn");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file_in(p, "missing.png"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file_in(p, "bare.png"))));

    const auto& items = p.doc.at("items");
    EXPECT_EQ(items[0].at("image"), "a.png");
    EXPECT_EQ(items[0].at("audio"), "c.mp3");
    EXPECT_EQ(items[0].at("question_html"),
              "<p><img src=\"b.png\"><img src='data:image/png;base64,AAAA'></p>");
    EXPECT_EQ(items[1].at("image"), "a.png");
    EXPECT_EQ(items[2].at("image"), "missing.png");
    EXPECT_EQ(items[3].at("left_items"), Json::parse(R"(["<img src='l.png'>","bare.png"])"));
    EXPECT_EQ(items[4].at("image"), "%E1%BA%A3nh%201.png");

    const auto reqs = srv.requests();
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "/exams/e1/other/a.png"), 0)
        << "a second file of the same name is not fetched";
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "/exams/e1/missing.png"), 1);
    EXPECT_EQ(
        std::count(reqs.begin(), reqs.end(), "/exams/e1/%C4%91%E1%BB%81%20thi/%E1%BA%A3nh%201.png"),
        1);
    for (const auto& r : reqs) EXPECT_EQ(r.find("data:"), std::string::npos) << r;
    for (const auto& h : srv.request_heads())
        EXPECT_NE(h.find("\r\nUser-Agent: NORUClient/1.0"), std::string::npos) << h;
}

TEST_F(ExamServer, DocumentFailures) {
    srv.route("/array.json", {200, R"([{"type":"exam"}])"});
    srv.route("/text.json", {200, "not json"});
    srv.route("/limit.json", {200, R"({"type":"exam","time_limit_sec":"90.5"})"});
    srv.route("/err.json", {500, "oops"});
    struct Case {
        const char* path;
        const char* error_part;
    };
    const Case cases[] = {
        {"/missing.json", "404"},
        {"/err.json", "500"},
        {"/array.json", "Nội dung đề không phải JSON object."},
        {"/text.json", "invalid JSON"},
        {"/limit.json", "time_limit_sec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            prepare_exam(base() + c.path, "", "");
            ADD_FAILURE() << "opened";
        } catch (const DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
        }
    }
    // Nothing listens on this port of the loopback.
    std::string err;
    auto gone = platform::TcpListener::listen("127.0.0.1", 0, 1, false, &err);
    ASSERT_TRUE(gone.valid()) << err;
    const uint16_t port = gone.port();
    gone.close();
    EXPECT_THROW(prepare_exam("127.0.0.1:" + std::to_string(port) + "/e.json", "", ""),
                 DownloadError);
}

TEST_F(ExamServer, BrokenItemsEscapeAsOpenErrors) {
    srv.route("/e.json", {200, R"({"type":"exam","items":[1]})"});
    EXPECT_THROW(prepare_exam(base() + "/e.json", "", ""), ExamError);
}

TEST_F(ExamServer, FollowsRedirectsAndReplacesTheLoopbackHost) {
    test::HttpRoute moved(302, "");
    moved.extra_headers = "Location: /real/exam.json\r\n";
    srv.route("/old/exam.json", moved);
    srv.route("/real/exam.json", {200, "\xEF\xBB\xBF{\"type\":\"essay\",\"image\":\"p.png\"}"});
    srv.route("/old/p.png", {200, "from the folder of the command's URL"});
    // The console is at 127.0.0.1; the command names localhost with the port.
    const PreparedExam p = prepare_exam(
        "http://localhost:" + std::to_string(srv.port()) + "/old/exam.json", "Lớp 1", "127.0.0.1");
    EXPECT_EQ(p.url, "http://127.0.0.1:" + std::to_string(srv.port()) + "/old/exam.json");
    EXPECT_EQ(p.class_name, "Lớp 1");
    EXPECT_EQ(p.doc.at("image"), "p.png");
    EXPECT_EQ(test::read_file(file_in(p, "p.png")), "from the folder of the command's URL");
}

}  // namespace
}  // namespace noru::exam
