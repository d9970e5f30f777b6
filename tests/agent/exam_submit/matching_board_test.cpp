// The matching board on a real X server: geometry, joins made with real mouse events, the
// arrows as painted, and pictures read over loopback HTTP and from local files.
#include "exam/matching_board.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/system_info.h"
#include "support/http_test_server.h"
#include "support/test_util.h"
#include "support/widget_util.h"

namespace noru::exam {
namespace {

std::string png(int w, int h, QColor colour = Qt::blue) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
}

// The widths of the pictures the document lays out.
QList<int> picture_widths(const QTextDocument* doc) {
    QList<int> widths;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const auto f = it.fragment().charFormat();
            if (f.isImageFormat()) widths << static_cast<int>(f.toImageFormat().width());
        }
    return widths;
}

struct Board {
    explicit Board(QStringList left = {"a", "b", "c"}, QStringList right = {"x", "y", "z"},
                   QVector<int> order = {1, 2, 0}, ordered_json initial = nullptr,
                   QString base = {})
        : w(left, right, order, base, initial,
            [this](const QVector<int>& a) { reports.push_back(a); }) {
        w.show();
        test::pump_until([&] { return w.isVisible(); });
    }
    // Press on left k's dot, move, release at `to`.
    void drag(int k, const QPoint& to) {
        QTest::mousePress(&w, Qt::LeftButton, {}, w.left_dot(k));
        QTest::mouseMove(&w, to);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, to);
    }
    QPoint right_centre(int d) const { return w.right_box(d).center(); }

    std::vector<QVector<int>> reports;
    MatchingBoard w;
};

TEST(MatchingBoard, GeometryOfRowsBoxesAndDots) {
    Board b;
    ASSERT_EQ(b.w.pairs(), 3);
    int y = 14;
    for (int i = 0; i < 3; ++i) {
        const int h = b.w.row_height(i);
        EXPECT_GE(h, 58);
        EXPECT_EQ(b.w.left_box(i), QRect(14, y, 380, h - 8));
        EXPECT_EQ(b.w.right_box(i), QRect(554, y, 380, h - 8));
        EXPECT_EQ(b.w.left_dot(i), QPoint(394, y + (h - 8) / 2));
        EXPECT_EQ(b.w.right_dot(i), QPoint(554, y + (h - 8) / 2));
        y += h;
    }
    EXPECT_EQ(b.w.sizeHint(), QSize(948, y + 14));
    EXPECT_EQ(b.w.minimumHeight(), y + 14);
    EXPECT_EQ(b.w.left_document(0)->textWidth(), 360);
    EXPECT_EQ(b.w.left_document(0)->defaultFont().family(), "Segoe UI");
    EXPECT_EQ(b.w.left_document(0)->defaultFont().pointSize(), 13);
    // The right documents follow the display order.
    EXPECT_EQ(b.w.right_document(0)->toPlainText(), "y");
    EXPECT_EQ(b.w.right_document(2)->toPlainText(), "x");
}

TEST(MatchingBoard, HitTesting) {
    Board b;
    const QPoint dot = b.w.left_dot(1);
    EXPECT_EQ(b.w.hit_left(dot + QPoint(11, 0)), 1);
    EXPECT_EQ(b.w.hit_left(dot + QPoint(12, 0)), -1);
    const QRect box = b.w.right_box(1);  // shows document index 2
    EXPECT_EQ(b.w.hit_right(box.center()), 2);
    EXPECT_EQ(b.w.hit_right(QPoint(box.left() - 6, box.top())), 2);
    EXPECT_EQ(b.w.hit_right(QPoint(box.right() + 6, box.bottom() + 6)), 2);
    EXPECT_EQ(b.w.hit_right(QPoint(box.left() - 16, box.top() + box.height() / 2)), 2);
    EXPECT_EQ(b.w.hit_right(QPoint(box.left() - 18, box.top() + box.height() / 2)), -1);
}

TEST(MatchingBoard, JoinsAreOneToOne) {
    Board b;
    // Left 0 to the right element at document index 2 (shown at position 1).
    b.drag(0, b.right_centre(1));
    ASSERT_EQ(b.reports.size(), 1u);
    EXPECT_EQ(b.reports.back(), (QVector<int>{2, -1, -1}));
    // Left 1 to the same element takes it from left 0.
    b.drag(1, b.right_centre(1));
    ASSERT_EQ(b.reports.size(), 2u);
    EXPECT_EQ(b.reports.back(), (QVector<int>{-1, 2, -1}));
    // Left 1 again, elsewhere: its earlier join is replaced.
    b.drag(1, b.right_centre(2));
    EXPECT_EQ(b.reports.back(), (QVector<int>{-1, 0, -1}));
    EXPECT_EQ(b.w.answers(), b.reports.back());
}

TEST(MatchingBoard, AReleaseInTheGapChangesNothing) {
    Board b;
    b.drag(0, b.right_centre(0));
    ASSERT_EQ(b.reports.size(), 1u);
    const QVector<int> before = b.w.answers();
    const int mid_y = b.w.left_dot(2).y();
    b.drag(2, QPoint(394 + 80, mid_y));                     // middle of the gap
    b.drag(2, QPoint(554 - 18, mid_y));                     // just beyond the dot's reach
    b.drag(2, QPoint(554 + 380 + 7, b.w.left_dot(2).y()));  // right of the box, outside 6 px
    EXPECT_EQ(b.reports.size(), 1u);
    EXPECT_EQ(b.w.answers(), before);
}

TEST(MatchingBoard, RightClickRemovesAJoinAndAlwaysReports) {
    Board b;
    QTest::mousePress(&b.w, Qt::RightButton, {}, b.w.left_dot(2));
    ASSERT_EQ(b.reports.size(), 1u);
    EXPECT_EQ(b.reports.back(), (QVector<int>{-1, -1, -1}));
    b.drag(2, b.right_centre(0));
    EXPECT_EQ(b.reports.back(), (QVector<int>{-1, -1, 1}));
    QTest::mousePress(&b.w, Qt::RightButton, {}, b.w.left_dot(2));
    EXPECT_EQ(b.reports.back(), (QVector<int>{-1, -1, -1}));
    // A right click away from the dots is nothing of the board's.
    QTest::mousePress(&b.w, Qt::RightButton, {}, b.right_centre(0));
    EXPECT_EQ(b.reports.size(), 3u);
}

TEST(MatchingBoard, PairsAndInitialAnswers) {
    struct Case {
        QStringList left, right;
        const char* initial;
        int pairs;
        QVector<int> answer;
    } cases[] = {
        {{"a", "b", "c"}, {"1", "2", "3", "4", "5"}, "null", 3, {-1, -1, -1}},
        {{"a", "b", "c"}, {"1", "2", "3"}, "[2, 0]", 3, {-1, -1, -1}},
        {{"a", "b", "c"}, {"1", "2", "3"}, "[2, -1, 0]", 3, {2, -1, 0}},
        {{"a", "b", "c"}, {"1", "2", "3"}, "[1.0, \"x\", 9]", 3, {1, -1, -1}},
        {{"a", "b"}, {"1"}, "[0]", 1, {0}},
        {{}, {"1"}, "[]", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial);
        Board b(c.left, c.right, {}, ordered_json::parse(c.initial));
        EXPECT_EQ(b.w.pairs(), c.pairs);
        EXPECT_EQ(b.w.answers(), c.answer);
        EXPECT_EQ(
            b.w.minimumHeight(), 28 + [&] {
                int s = 0;
                for (int i = 0; i < c.pairs; ++i) s += b.w.row_height(i);
                return s;
            }());
    }
}

TEST(MatchingBoard, JoinsArePaintedAsOrangeArrows) {
    Board b;
    b.drag(0, b.right_centre(2));  // document index 0, shown at position 2
    const QImage img = b.w.grab().toImage();
    const QPoint from = b.w.left_dot(0);
    const QRect box = b.w.right_box(2);
    const QPoint to(box.left(), box.top() + box.height() / 2);
    const QPoint mid = (from + to) / 2;
    int orange = 0;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = img.pixelColor(mid + QPoint(dx, dy));
            if (c.red() > 200 && c.green() > 80 && c.green() < 170 && c.blue() < 80) ++orange;
        }
    EXPECT_GT(orange, 0) << "no arrow at the middle of the join";
    // The boxes' fills.
    EXPECT_EQ(img.pixelColor(b.w.left_box(1).topLeft() + QPoint(20, 3)), QColor("#E6F1FF"));
    EXPECT_EQ(img.pixelColor(b.w.right_box(1).topLeft() + QPoint(20, 3)), QColor("#F7F7F7"));
}

TEST(MatchingBoard, WidePictureOverHttpShows360Wide) {
    test::HttpTestServer http;
    ASSERT_TRUE(http.ok());
    http.route("/exam/media/wide.png", test::HttpRoute(200, png(800, 400)));
    const QString base = QString::fromStdString(http.url("/exam/media"));
    Board b({"<p>Ảnh</p><img width=\"800\" src=\"wide.png\" height='400'>", "b"}, {"c", "d"},
            {0, 1}, nullptr, base);
    EXPECT_EQ(picture_widths(b.w.left_document(0)), QList<int>{360});
    // Kept in proportion: 800 x 400 shown 360 x 180.
    EXPECT_GE(b.w.row_height(0), 180 + 28);
    EXPECT_EQ(http.requests(), std::vector<std::string>{"/exam/media/wide.png"});
}

// Sets a variable for the life of the object, then restores it.
struct ScopedVar {
    ScopedVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        old_ = platform::env_get(name);
        value ? platform::env_set(name, *value) : platform::env_unset(name);
    }
    ~ScopedVar() { old_ ? platform::env_set(name_, *old_) : platform::env_unset(name_); }
    std::string name_;
    std::optional<std::string> old_;
};

TEST(MatchingBoard, ClassroomHostsBypassTheProxyOthersUseIt) {
    test::HttpTestServer http;
    ASSERT_TRUE(http.ok());
    http.route("/m/p.png", test::HttpRoute(200, png(20, 10)));
    // A proxy that refuses every connection: what goes through it fails.
    platform::TcpListener gone = platform::TcpListener::listen("127.0.0.1", 0, 1, true);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(gone.port());
    gone.close();
    const QString port = QString::number(http.port());
    QByteArray bytes;
    QString err;
    ScopedVar n1("no_proxy", std::nullopt), n2("NO_PROXY", std::nullopt);
    {
        // Without a proxy both names reach the server.
        ScopedVar p1("http_proxy", std::nullopt), p2("HTTP_PROXY", std::nullopt);
        EXPECT_TRUE(read_board_picture(QUrl("http://localhost:" + port + "/m/p.png"), &bytes, &err))
            << err.toStdString();
    }
    ScopedVar p1("http_proxy", proxy), p2("HTTP_PROXY", proxy);
    EXPECT_TRUE(read_board_picture(QUrl("http://127.0.0.1:" + port + "/m/p.png"), &bytes, &err))
        << err.toStdString();
    EXPECT_EQ(bytes.toStdString(), png(20, 10));
    EXPECT_FALSE(read_board_picture(QUrl("http://localhost:" + port + "/m/p.png"), &bytes, &err));
    EXPECT_EQ(http.requests(), (std::vector<std::string>{"/m/p.png", "/m/p.png"}));
}

TEST(MatchingBoard, BareFileNameWithAQueryShowsThePicture) {
    test::TempDir dir;
    test::write_file(dir.file("small.png"), png(40, 30, Qt::red));
    Board b({"small.png?v=2", "b"}, {"c", "  "}, {1, 0}, nullptr,
            QString::fromStdString(dir.path()));
    EXPECT_EQ(picture_widths(b.w.left_document(0)), QList<int>{0});  // no width set: natural
    const QString html = b.w.left_document(0)->toHtml();
    EXPECT_TRUE(html.contains("data:image/png;base64,")) << html.toStdString();
    // Laid out at its own size: 30 pixels high inside the document's margins.
    const int margins = static_cast<int>(2 * b.w.left_document(0)->documentMargin());
    EXPECT_EQ(b.w.row_height(0), 30 + margins + 2 * 10 + 8);
    EXPECT_EQ(b.w.row_height(1), 58);
}

TEST(BoardText, ElementsAndBaseUrls) {
    const std::pair<QString, QString> elements[] = {
        {" cat.PNG ", "<img src=\"cat.PNG\">"},
        {"a/b.jpeg?x=1&y=2", "<img src=\"a/b.jpeg?x=1&amp;y=2\">"},
        {"<img src='a.png'>", "<img src='a.png'>"},
        {"< img src=a.png> b.png", "< img src=a.png> b.png"},
        {"text.pngx", "text.pngx"},
        {"", ""},
    };
    for (const auto& [in, want] : elements)
        EXPECT_EQ(board_element_html(in), want) << in.toStdString();
    EXPECT_EQ(board_base_url(" http://10.0.0.5:8000/e "), "http://10.0.0.5:8000/e/");
    EXPECT_EQ(board_base_url("file:///m/"), "file:///m/");
#ifdef _WIN32
    EXPECT_EQ(board_base_url("C:\\exam\\m"), "file:///C:/exam/m/");
#else
    EXPECT_EQ(board_base_url("/tmp/m"), "file:///tmp/m/");
#endif
}

TEST(BoardText, EmbeddingKeepsInlineAndUnreadablePictures) {
    int reads = 0;
    const PictureReader reader = [&](const QUrl& url, QByteArray* bytes, QString* err) {
        ++reads;
        if (url.path().endsWith("gone.png")) {
            *err = "404";
            return false;
        }
        *bytes = QByteArray::fromStdString(png(10, 10));
        return true;
    };
    const QString base = "http://127.0.0.1:1/m/";
    EXPECT_EQ(board_embed_pictures("", base, reader), "");
    EXPECT_EQ(board_embed_pictures("<img src=\"data:image/png;base64,AA\">", base, reader),
              "<head></head><img src=\"data:image/png;base64,AA\">");
    EXPECT_EQ(board_embed_pictures("<head></head><IMG SRC='gone.png'>", base, reader),
              "<head></head><IMG SRC='gone.png'>");
    const QString out = board_embed_pictures("<img alt=\"x\" src=\" ả nh.gif \">", base, reader);
    EXPECT_TRUE(out.startsWith("<head></head><img alt=\"x\" src=\"data:image/gif;base64,"))
        << out.toStdString();
    EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace noru::exam
