#include "exam/exam_fetch.h"

#include <cctype>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "core/command_args.h"
#include "core/http_get.h"
#include "core/log.h"
#include "core/text.h"

namespace noru::exam {

namespace {

struct SplitUrl {
    std::string scheme;  // without "://"; empty when none
    std::string netloc;
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"
    bool has_query = false;
    bool has_fragment = false;
};

SplitUrl split_url(const std::string& url) {
    SplitUrl u;
    std::string rest = url;
    if (has_url_scheme(rest)) {
        const size_t sep = rest.find("://");
        u.scheme = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
        const size_t end = rest.find_first_of("/?#");
        u.netloc = rest.substr(0, end);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
    }
    if (const size_t h = rest.find('#'); h != std::string::npos) {
        u.fragment = rest.substr(h + 1);
        u.has_fragment = true;
        rest.resize(h);
    }
    if (const size_t q = rest.find('?'); q != std::string::npos) {
        u.query = rest.substr(q + 1);
        u.has_query = true;
        rest.resize(q);
    }
    u.path = rest;
    return u;
}

std::string join_url(const SplitUrl& u) {
    std::string s;
    if (!u.scheme.empty()) s = u.scheme + "://" + u.netloc;
    s += u.path;
    if (u.has_query) s += "?" + u.query;
    if (u.has_fragment) s += "#" + u.fragment;
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte-wise decoding: a malformed escape stays as written.
std::string pct_decode(const std::string& s, bool plus_is_space) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            r += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else if (plus_is_space && s[i] == '+') {
            r += ' ';
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string pct_encode(const std::string& s, const char* safe, bool space_as_plus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (std::isalnum(c) || (c != 0 && std::strchr(safe, c))) {
            r += static_cast<char>(c);
        } else if (space_as_plus && c == ' ') {
            r += '+';
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xF];
        }
    }
    return r;
}

std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& piece : split(query, '&')) {
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        const std::string k = piece.substr(0, eq);
        const std::string v = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        out.emplace_back(pct_decode(k, true), pct_decode(v, true));
    }
    return out;
}

std::string lower(std::string s) {
    return lower_ascii(std::move(s));
}

QUrl qurl(const std::string& s) {
    return QUrl(QString::fromStdString(s), QUrl::TolerantMode);
}

std::string error_of(const HttpGetResult& r) {
    if (r.status >= 400) return "HTTP " + std::to_string(r.status) + ": " + r.error;
    return r.error.empty() ? std::string("download failed") : r.error;
}

HttpGetOptions exam_options() {
    HttpGetOptions o;
    o.connect_timeout_ms = kExamTimeoutMs;
    o.read_timeout_ms = kExamTimeoutMs;
    o.user_agent = kExamUserAgent;
    return o;
}

// Largest body taken for a document or a media file: far above any real one, it only keeps
// a hostile server from filling the memory.
constexpr size_t kMaxBody = size_t(512) << 20;

bool fetch_body(const std::string& url, std::string* body, std::string* err) {
    body->clear();
    const HttpGetResult r = http_get(
        request_form(url),
        [&](const char* d, size_t n, std::string* e) {
            if (body->size() + n > kMaxBody) {
                *e = "body too large";
                return false;
            }
            body->append(d, n);
            return true;
        },
        exam_options());
    if (!r.ok) *err = error_of(r);
    return r.ok;
}

}  // namespace

std::string class_from_url(const std::string& url) {
    const SplitUrl u = split_url(url);
    std::string last;
    bool found = false;
    for (const auto& [k, v] : form_pairs(u.query)) {
        if (k == "class") {
            last = v;
            found = true;
        }
    }
    if (!found || last.empty()) return {};
    return percent_decode_utf8(last).value_or(last);
}

std::string normalise_exam_url(const std::string& raw, const std::string& console_ip) {
    std::string url = has_url_scheme(raw) ? raw : "http://" + raw;
    if (console_ip.empty()) return url;
    SplitUrl u = split_url(url);
    const size_t at = u.netloc.rfind('@');
    const std::string hostport = at == std::string::npos ? u.netloc : u.netloc.substr(at + 1);
    std::string host = hostport;
    std::string port;
    bool has_port = false;
    if (!hostport.empty() && hostport[0] == '[') {
        const size_t close = hostport.find(']');
        host = hostport.substr(0, close == std::string::npos ? hostport.size() : close + 1);
        if (close != std::string::npos && close + 1 < hostport.size() &&
            hostport[close + 1] == ':') {
            port = hostport.substr(close + 2);
            has_port = true;
        }
    } else if (const size_t colon = hostport.find(':'); colon != std::string::npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
        has_port = true;
    }
    const std::string h = lower(host);
    if (h != "127.0.0.1" && h != "localhost") return url;
    if (has_port && !port.empty()) {
        // A port that cannot be read leaves the URL as it came.
        if (port.size() > 5) return url;
        for (char c : port)
            if (c < '0' || c > '9') return url;
        if (std::stoi(port) > 65535) return url;
    }
    u.netloc = console_ip + (has_port && !port.empty() ? ":" + port : std::string());
    return join_url(u);
}

std::string request_form(const std::string& url) {
    SplitUrl u = split_url(url);
    u.path = pct_encode(pct_decode(u.path, false), "_.-~/:@%+#", false);
    if (u.has_query) {
        std::string q;
        for (const auto& [k, v] : form_pairs(u.query)) {
            if (!q.empty()) q += '&';
            q += pct_encode(k, "_.-~", true) + "=" + pct_encode(v, "_.-~", true);
        }
        u.query = q;
        u.has_query = !q.empty();
    }
    return join_url(u);
}

std::string folder_url(const std::string& url) {
    const QUrl folder = qurl(url).resolved(QUrl(QStringLiteral("./")));
    return folder.toString(QUrl::FullyEncoded).toStdString();
}

std::string absolute_media_url(const std::string& raw, const std::string& folder) {
    std::string ref = trim(raw);
    if (ref.empty() || is_inline_reference(ref)) return {};
    if (has_url_scheme(ref)) return ref;
    return qurl(folder).resolved(qurl(ref)).toString(QUrl::FullyEncoded).toStdString();
}

std::string local_media_name(const std::string& absolute_url) {
    // The decoded path, so "a%20b.png" and "a b.png" name one file; a decoded "/" or "\"
    // still separates, so no name can leave the media folder.
    const std::string path = qurl(absolute_url).path(QUrl::FullyDecoded).toStdString();
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name == "." || name == "..") return {};
    return name;
}

std::string local_reference(const std::string& local_name) {
    return QUrl::toPercentEncoding(QString::fromStdString(local_name)).toStdString();
}

std::vector<MediaItem> collect_media(Json& doc, const std::string& folder) {
    std::vector<MediaItem> out;
    for (Json* q : media_objects(doc)) {
        for (const auto& ref : media_references(*q)) {
            const std::string url = absolute_media_url(ref, folder);
            if (url.empty()) continue;
            std::string name = local_media_name(url);
            if (!name.empty()) out.push_back({url, std::move(name)});
        }
    }
    return out;
}

void rewrite_media(Json& doc, const std::string& folder) {
    for (Json* q : media_objects(doc)) {
        rewrite_media_references(*q, [&](const std::string& ref) {
            const std::string url = absolute_media_url(ref, folder);
            const std::string name = url.empty() ? std::string() : local_media_name(url);
            return name.empty() ? std::string() : local_reference(name);
        });
    }
}

FetchedDocument fetch_exam_document(const std::string& url) {
    std::string body, err;
    if (!fetch_body(url, &body, &err)) throw DownloadError(err);
    FetchedDocument f;
    try {
        f.doc = parse_exam_json(body);
        f.time_limit_sec = read_time_limit(f.doc);
    } catch (const ExamError& e) {
        throw DownloadError(e.what());
    }
    return f;
}

std::string make_media_folder() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/noru_exam_XXXXXX"));
    if (!dir.isValid())
        throw ExamError("cannot create the media folder: " + dir.errorString().toStdString());
    dir.setAutoRemove(false);
    return QDir::toNativeSeparators(dir.path()).toStdString();
}

size_t download_media(const std::vector<MediaItem>& items, const std::string& folder) {
    size_t written = 0;
    const QDir dir(QString::fromStdString(folder));
    for (const auto& item : items) {
        const QString file = dir.filePath(QString::fromStdString(item.name));
        if (QFileInfo::exists(file)) continue;
        std::string body, err;
        bool ok = fetch_body(item.url, &body, &err);
        if (ok) {
            QFile f(file);
            ok = f.open(QIODevice::WriteOnly) &&
                 f.write(body.data(), qint64(body.size())) == qint64(body.size());
            if (!ok) err = f.errorString().toStdString();
        }
        if (ok)
            ++written;
        else
            out("[exam] lỗi tải media: " + item.url + " -> " + err);
    }
    return written;
}

PreparedExam prepare_exam(const std::string& url, const std::string& class_name,
                          const std::string& console_ip) {
    PreparedExam p;
    p.class_name = class_name.empty() ? class_from_url(url) : class_name;
    p.url = normalise_exam_url(url, console_ip);
    FetchedDocument f = fetch_exam_document(p.url);
    p.doc = std::move(f.doc);
    p.time_limit_sec = f.time_limit_sec;
    p.media_folder = make_media_folder();
    const std::string folder = folder_url(p.url);
    download_media(collect_media(p.doc, folder), p.media_folder);
    rewrite_media(p.doc, folder);
    p.local_base =
        QUrl::fromLocalFile(QDir(QString::fromStdString(p.media_folder)).absolutePath() + "/")
            .toString(QUrl::FullyEncoded)
            .toStdString();
    return p;
}

}  // namespace noru::exam
