#include "exam/rich_text.h"

#include <deque>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

#include "core/http_get.h"
#include "exam/exam_document.h"
#include "exam/exam_fetch.h"

namespace noru::exam {

namespace {

using RE = QRegularExpression;
constexpr auto CI = RE::CaseInsensitiveOption;
constexpr auto DOT_ALL = RE::DotMatchesEverythingOption;

const RE& re(const char* pattern, RE::PatternOptions o) {
    // The patterns are fixed; compiling each once keeps large exams quick to build.
    static thread_local std::deque<std::pair<const char*, RE>> cache;
    for (const auto& [p, r] : cache)
        if (p == pattern) return r;
    cache.emplace_back(pattern, RE(QString::fromLatin1(pattern), o));
    return cache.back().second;
}

QString escape_text(const QString& t) {
    QString r = t;
    r.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return r;
}

// "Every element" is spelt as the elements by name: a universal selector's asterisk in the
// echoed prompt would pair with the first blank's when the blanks are read back from it.
const char kResetStyle[] =
    "<head><meta charset=\"utf-8\"><style>"
    "html, body, div, p, span, a, b, i, u, s, em, strong, small, big, sub, sup, font, code, "
    "pre, tt, kbd, samp, var, cite, dfn, blockquote, address, center, nobr, br, hr, img, ul, "
    "ol, li, dl, dt, dd, table, thead, tbody, tfoot, tr, td, th, h1, h2, h3, h4, h5, h6 "
    "{ font-family: \"Segoe UI\", sans-serif; }"
    "body, div, p, li, ul, ol, table, td, th, span, code { font-size: 14pt; }"
    "p, div, li, h1, h2, h3, h4, h5, h6 { margin-top: 5px; margin-bottom: 5px; padding: 0; }"
    "ul, ol { padding-left: 20px; margin-bottom: 8px; }"
    "li { margin-bottom: 6px; }"
    "img { display: block; margin-top: 8px; margin-bottom: 8px; max-width: 100%; height: auto; }"
    "span { margin: 0; padding: 0; white-space: normal !important; word-wrap: break-word; }"
    "</style></head>";

constexpr qint64 kMaxLocalMedia = qint64(256) << 20;

QString mime_for(const QString& url) {
    return mime_type_for_name(QUrl(url).path(), QStringLiteral("image/png"));
}

}  // namespace

QString mime_type_for_name(const QString& name, const QString& fallback) {
    const QString file = name.mid(name.lastIndexOf('/') + 1);
    const int dot = file.lastIndexOf('.');
    if (dot < 0) return fallback;
    const QString ext = file.mid(dot + 1);
    if (ext.isEmpty() || ext.size() > 16) return fallback;
    for (const QChar c : ext)
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) return fallback;
    static const QMimeDatabase db;
    const QMimeType t =
        db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    return !t.isValid() || t.isDefault() ? fallback : t.name();
}

QString sanitize_qrichtext_html(const QString& html) {
    QString s = html;
    s.remove(re("<!DOCTYPE[^>]*>", CI));
    s.remove(re("<meta[^>]*name\\s*=\\s*[\"']qrichtext[\"'][^>]*>", CI));
    s.remove(re("<style[^>]*>.*?</style\\s*>", CI | DOT_ALL));
    const auto open = re("<body[^>]*>", CI).match(s);
    if (open.hasMatch()) {
        const int close = s.indexOf(re("</body\\s*>", CI), open.capturedEnd());
        if (close >= 0) s = s.mid(open.capturedEnd(), close - open.capturedEnd());
    }
    s.remove(re("-qt-[A-Za-z-]+\\s*:[^;\"]*;?", RE::NoPatternOption));
    s.replace(re(";(\\s*;)+", RE::NoPatternOption), QStringLiteral("; "));
    s.remove(re("\\s+style\\s*=\\s*\"\\s*\"", CI));
    s.replace(re("[\\r\\n]+", RE::NoPatternOption), QStringLiteral(" "));
    s = s.trimmed();
    return QString::fromLatin1(kResetStyle) + "<div>" + (s.isEmpty() ? QStringLiteral("—") : s) +
           "</div>";
}

QString resolve_reference(const QString& raw, const QString& base) {
    QString ref = raw.trimmed();
    if (is_inline_reference(ref.toStdString())) return ref;
    const QString l = ref.toLower();
    if (l.startsWith("http://") || l.startsWith("https://") || l.startsWith("file://")) return ref;
    if (base.isEmpty()) return ref;
    return QUrl(base).resolved(QUrl(ref, QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
}

bool read_media(const QString& url, int timeout_ms, QByteArray* bytes, QString* error,
                const std::function<bool()>& cancelled) {
    bytes->clear();
    const QUrl u(url, QUrl::TolerantMode);
    if (u.isLocalFile() || u.scheme().isEmpty()) {
        const QString path = u.isLocalFile() ? u.toLocalFile() : url;
        // A document may name any path: only plain files of a sane size are read.
        const QFileInfo info(path);
        if (info.exists() && (!info.isFile() || info.size() > kMaxLocalMedia)) {
            *error = QStringLiteral("not a readable media file");
            return false;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = f.errorString();
            return false;
        }
        *bytes = f.read(kMaxLocalMedia);
        return true;
    }
    HttpGetOptions o;
    o.connect_timeout_ms = timeout_ms;
    o.read_timeout_ms = timeout_ms;
    o.user_agent = kExamUserAgent;
    o.cancelled = cancelled;
    constexpr int kMaxPicture = 256 << 20;
    const HttpGetResult r = http_get(
        url.toStdString(),
        [&](const char* d, size_t n, std::string* e) {
            if (bytes->size() + qint64(n) > kMaxPicture) {
                *e = "too large";
                return false;
            }
            bytes->append(d, int(n));
            return true;
        },
        o);
    if (!r.ok) *error = QString::fromStdString(r.error);
    return r.ok;
}

QString embed_images_to_data_uri(const QString& html, const QString& base, EmbedCache* cache) {
    if (html.isEmpty()) return html;
    QString s = html;
    const int head = s.indexOf(re("</head\\s*>", CI));
    if (head >= 0)
        s.insert(head, QStringLiteral("<style>img{max-width:100%;height:auto;}</style>"));
    std::string bytes = s.toStdString();
    const auto srcs = img_sources(bytes);
    for (auto it = srcs.rbegin(); it != srcs.rend(); ++it) {
        const QString src = QString::fromStdString(it->value).trimmed();
        if (src.isEmpty() || is_inline_reference(src.toStdString())) continue;
        const QString url = base.isEmpty() ? src : resolve_reference(src, base);
        std::string uri;
        if (auto hit = cache ? cache->find(url) : EmbedCache::iterator{};
            cache && hit != cache->end()) {
            uri = hit->second;
        } else {
            QByteArray data;
            QString err;
            if (read_media(url, 10000, &data, &err))
                uri = ("data:" + mime_for(url) + ";base64,").toStdString() +
                      data.toBase64().toStdString();
            if (cache) (*cache)[url] = uri;
        }
        if (uri.empty()) continue;
        bytes.replace(it->begin, it->end - it->begin, uri);
    }
    return QString::fromStdString(bytes);
}

QString numbered_prompt(const QString& source, const std::vector<QString>& answers,
                        const QString& base, EmbedCache* cache) {
    const std::string src = source.toStdString();
    std::string out;
    size_t pos = 0;
    int n = 0;
    for (const Blank& b : parse_blanks(src)) {
        out += src.substr(pos, b.begin - pos);
        const QString answer =
            size_t(n) < answers.size() ? answers[size_t(n)].trimmed() : QString();
        ++n;
        out += "<span style=\"color:#ff6a00; font-weight:700\">(" + std::to_string(n) + ")</span>";
        if (answer.isEmpty())
            out += "<span style=\"color:#888; letter-spacing:2px\">......</span>";
        else
            out += " <span style=\"color:#1242d2; font-weight:600\">" +
                   escape_text(answer).toStdString() + "</span>";
        pos = b.end;
    }
    out += src.substr(pos);
    QString s = QString::fromStdString(out);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    s.replace(re("\\n+", RE::NoPatternOption), QStringLiteral("\n"));
    s.replace('\n', QStringLiteral("<br>"));
    s.remove(re("<(p|div|h[1-6])[^>]*>", CI));
    s.replace(re("</(p|div|h[1-6])\\s*>", CI), QStringLiteral("<br>"));
    s.replace(re("<li[^>]*>", CI), QStringLiteral("• "));
    s.replace(re("</li\\s*>", CI), QStringLiteral("<br>"));
    s.remove(re("</?(ul|ol)[^>]*>", CI));
    s = sanitize_qrichtext_html(s);
    s.replace(re("<img", CI),
              QStringLiteral("<img style=\"display:block; margin:6px 0; max-width:100%; "
                             "height:auto;\""));
    return embed_images_to_data_uri(s, base, cache);
}

}  // namespace noru::exam
