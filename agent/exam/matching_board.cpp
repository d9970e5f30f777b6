#include "exam/matching_board.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

#include "core/gui_thread.h"
#include "core/http_get.h"
#include "exam/rich_text.h"

namespace noru::exam {

namespace {

const QRegularExpression& bare_picture_re() {
    static const QRegularExpression re(
        QStringLiteral(R"(\.(png|jpg|jpeg|gif|webp|bmp|svg)(\?.*)?$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& img_tag_re() {
    static const QRegularExpression re(QStringLiteral(R"(<\s*img\b)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The private ranges a classroom console lives in; everything else goes through the proxy.
bool classroom_host(const QString& host) {
    for (const char* p : {"10.", "192.168.", "127.", "172."})
        if (host.startsWith(QLatin1String(p))) return true;
    return false;
}

QString mime_for(const QUrl& url) {
    return mime_type_for_name(url.path(), QStringLiteral("image/png"));
}

QFont board_font() {
    return QFont(QStringLiteral("Segoe UI"), 13);
}

void draw_arrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour) {
    p.setPen(QPen(colour, 2));
    p.drawLine(from, to);
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double spread = qDegreesToRadians(24.0);
    for (double a : {angle + spread, angle - spread}) {
        const QPointF back(std::trunc(to.x() - 12.0 * std::cos(a)),
                           std::trunc(to.y() - 12.0 * std::sin(a)));
        p.drawLine(to, back);
    }
}

}  // namespace

QString board_base_url(const QString& base) {
    const QString b = base.trimmed();
    const QString lower = b.toLower();
    if (lower.startsWith(QLatin1String("http:")) || lower.startsWith(QLatin1String("https:")) ||
        lower.startsWith(QLatin1String("file:"))) {
        return b.endsWith('/') ? b : b + '/';
    }
    if (b.isEmpty()) return QString();
    QString path = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
    if (!path.endsWith('/')) path += '/';
    return QUrl::fromLocalFile(path).toString();
}

QString board_element_html(const QString& element) {
    QString t = element.trimmed();
    if (!t.contains(img_tag_re()) && bare_picture_re().match(t).hasMatch())
        return QStringLiteral("<img src=\"") + t.toHtmlEscaped() + QStringLiteral("\">");
    return t;
}

bool read_board_picture(const QUrl& url, QByteArray* bytes, QString* err) {
    if (url.isLocalFile()) {
        QFile f(url.toLocalFile());
        if (!f.open(QIODevice::ReadOnly)) {
            *err = f.errorString();
            return false;
        }
        *bytes = f.readAll();
        return true;
    }
    HttpGetOptions o;
    o.connect_timeout_ms = o.read_timeout_ms = o.total_timeout_ms = 12000;
    o.user_agent = "NORUClient/1.0";
    o.bypass_proxy = classroom_host(url.host());
    QByteArray got;
    const auto r = http_get(
        url.toString(QUrl::FullyEncoded).toStdString(),
        [&](const char* d, size_t n, std::string*) {
            got.append(d, static_cast<int>(n));
            return got.size() < (256 << 20);
        },
        o);
    if (!r.ok) {
        *err = QString::fromStdString(r.error);
        return false;
    }
    *bytes = got;
    return true;
}

QString board_embed_pictures(const QString& html, const QString& base, const PictureReader& read) {
    if (html.isEmpty()) return html;
    QString text = html;
    if (!text.contains(QLatin1String("</head>"), Qt::CaseInsensitive))
        text.prepend(QStringLiteral("<head></head>"));
    static const QRegularExpression tag_re(
        QStringLiteral(R"((<\s*img)(\b[^>]*?)(\bsrc\s*=\s*)(["'])(.*?)\4)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression size_re(
        QStringLiteral(R"(\s*\b(width|height)\s*=\s*("[^"]*"|'[^']*'|[^\s>"']+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QUrl base_url(base);
    QString out;
    int at = 0;
    auto it = tag_re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const QString src = m.captured(5).trimmed();
        const QString lower = src.toLower();
        if (lower.startsWith(QLatin1String("data:")) || lower.startsWith(QLatin1String("cid:"))) {
            out += m.captured(0);
            continue;
        }
        const QUrl url = base.isEmpty() ? QUrl(src) : base_url.resolved(QUrl(src));
        const QUrl encoded(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        QByteArray bytes;
        QString err;
        if (!read || !encoded.isValid() || !read(encoded, &bytes, &err)) {
            out += m.captured(0);
            continue;
        }
        QString between = m.captured(2);
        QString open = m.captured(1);
        const QImage img = QImage::fromData(bytes);
        if (!img.isNull() && img.width() > MatchingBoard::kTextWidth) {
            between.remove(size_re);
            if (!between.isEmpty() && !between.at(0).isSpace()) between.prepend(' ');
            open += QStringLiteral(" width=\"%1\"").arg(MatchingBoard::kTextWidth);
        }
        out += open + between + m.captured(3) + m.captured(4) + QStringLiteral("data:") +
               mime_for(encoded) + QStringLiteral(";base64,") +
               QString::fromLatin1(bytes.toBase64()) + m.captured(4);
    }
    out += text.mid(at);
    return out;
}

MatchingBoard::MatchingBoard(const QStringList& left, const QStringList& right,
                             const QVector<int>& order, const QString& base_url,
                             const ordered_json& initial, ChangeCallback on_change, QWidget* parent,
                             const PictureReader& read)
    : QWidget(parent), on_change_(std::move(on_change)) {
    assert_gui_thread("MatchingBoard::MatchingBoard");
    n_ = static_cast<int>(std::min(left.size(), right.size()));
    // A display order that is not a permutation of the pairs would show an element twice
    // or not at all: document order instead.
    QVector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    bool permutation = order.size() == n_;
    for (int d = 0; permutation && d < n_; ++d) permutation = sorted[d] == d;
    order_.resize(n_);
    for (int d = 0; d < n_; ++d) order_[d] = permutation ? order[d] : d;

    answer_.fill(-1, n_);
    if (initial.is_array() && static_cast<int>(initial.size()) == n_) {
        for (int k = 0; k < n_; ++k) {
            const auto& v = initial[static_cast<size_t>(k)];
            if (v.is_number_integer())
                answer_[k] = static_cast<int>(std::clamp<long long>(v.get<long long>(), -1, n_));
            else if (v.is_number_float() && std::isfinite(v.get<double>()))
                answer_[k] = static_cast<int>(
                    std::clamp(std::trunc(v.get<double>()), -1.0, static_cast<double>(n_)));
            if (answer_[k] >= n_) answer_[k] = -1;
        }
    }

    const QString base = board_base_url(base_url);
    auto make_doc = [&](const QString& element) {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDefaultFont(board_font());
        doc->setTextWidth(kTextWidth);
        doc->setHtml(board_embed_pictures(board_element_html(element), base, read));
        return doc;
    };
    int total = 0;
    for (int i = 0; i < n_; ++i) {
        left_docs_.push_back(make_doc(left[i]));
        right_docs_.push_back(make_doc(right[order_[i]]));
        const double h =
            std::max(left_docs_.back()->size().height(), right_docs_.back()->size().height());
        row_h_.push_back(std::max(58, static_cast<int>(std::ceil(h + 2 * kPadding + 8))));
        total += row_h_.back();
    }
    min_height_ = 2 * kMargin + total;
    setMinimumHeight(min_height_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMouseTracking(true);
}

MatchingBoard::~MatchingBoard() = default;

QSize MatchingBoard::sizeHint() const {
    return QSize(2 * kColumnWidth + kGap + 2 * kMargin, min_height_);
}
QSize MatchingBoard::minimumSizeHint() const {
    return QSize(0, min_height_);
}

int MatchingBoard::row_y(int row) const {
    int y = kMargin;
    for (int r = 0; r < row; ++r) y += row_h_[r];
    return y;
}

QRect MatchingBoard::left_box(int i) const {
    return QRect(kMargin, row_y(i), kColumnWidth, row_h_[i] - 8);
}
QRect MatchingBoard::right_box(int d) const {
    return QRect(kRightX, row_y(d), kColumnWidth, row_h_[d] - 8);
}
QPoint MatchingBoard::left_dot(int i) const {
    return QPoint(kMargin + kColumnWidth, row_y(i) + (row_h_[i] - 8) / 2);
}
QPoint MatchingBoard::right_dot(int d) const {
    return QPoint(kRightX, row_y(d) + (row_h_[d] - 8) / 2);
}

const QTextDocument* MatchingBoard::left_document(int i) const {
    return left_docs_[i].get();
}
const QTextDocument* MatchingBoard::right_document(int d) const {
    return right_docs_[d].get();
}

int MatchingBoard::hit_left(const QPoint& p) const {
    for (int i = 0; i < n_; ++i)
        if (std::hypot(p.x() - left_dot(i).x(), p.y() - left_dot(i).y()) <= kDotRadius + 4)
            return i;
    return -1;
}

int MatchingBoard::hit_right(const QPoint& p) const {
    for (int d = 0; d < n_; ++d)
        if (right_box(d).adjusted(-6, -6, 6, 6).contains(p)) return order_[d];
    for (int d = 0; d < n_; ++d)
        if (std::hypot(p.x() - right_dot(d).x(), p.y() - right_dot(d).y()) <= kDotRadius + 10)
            return order_[d];
    return -1;
}

int MatchingBoard::display_of(int right_index) const {
    for (int d = 0; d < n_; ++d)
        if (order_[d] == right_index) return d;
    return -1;
}

void MatchingBoard::report() {
    emit changed(answer_);
    if (on_change_) on_change_(answer_);
}

void MatchingBoard::mousePressEvent(QMouseEvent* e) {
    const int i = hit_left(e->pos());
    if (i >= 0 && e->button() == Qt::LeftButton) {
        dragging_ = true;
        drag_from_ = i;
        mouse_ = e->pos();
        update();
        return;
    }
    if (i >= 0 && e->button() == Qt::RightButton) {
        answer_[i] = -1;
        report();
        update();
        return;
    }
    QWidget::mousePressEvent(e);
}

void MatchingBoard::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) {
        mouse_ = e->pos();
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void MatchingBoard::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && dragging_) {
        const int r = hit_right(e->pos());
        if (r >= 0) {
            for (int k = 0; k < n_; ++k)
                if (k != drag_from_ && answer_[k] == r) answer_[k] = -1;
            answer_[drag_from_] = r;
            report();
        }
        dragging_ = false;
        drag_from_ = -1;
        update();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void MatchingBoard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.setFont(board_font());
    auto draw_box = [&](const QRect& box, const QTextDocument& doc, const QColor& outline,
                        const QColor& fill, const QPoint& dot, const QColor& dot_colour) {
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, kRadius, kRadius);
        const QRect inner = box.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        p.save();
        p.translate(inner.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), inner.size()));
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = QRectF(QPointF(0, 0), inner.size());
        doc.documentLayout()->draw(&p, ctx);
        p.restore();
        p.setPen(Qt::NoPen);
        p.setBrush(dot_colour);
        p.drawEllipse(dot, kDotRadius, kDotRadius);
    };
    for (int i = 0; i < n_; ++i)
        draw_box(left_box(i), *left_docs_[i], QColor("#0b5cab"), QColor("#E6F1FF"), left_dot(i),
                 QColor("#0b5cab"));
    for (int d = 0; d < n_; ++d)
        draw_box(right_box(d), *right_docs_[d], QColor("#666"), QColor("#F7F7F7"), right_dot(d),
                 QColor("#444"));
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < n_; ++k) {
        const int d = answer_[k] < 0 ? -1 : display_of(answer_[k]);
        if (d < 0) continue;
        const QRect box = right_box(d);
        draw_arrow(p, left_dot(k), QPointF(box.left(), box.top() + box.height() / 2.0),
                   QColor("#ff7f00"));
    }
    if (dragging_) draw_arrow(p, left_dot(drag_from_), mouse_, QColor("#999999"));
}

}  // namespace noru::exam
