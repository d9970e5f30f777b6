#pragma once
// The text operations the exam windows share: rich text from Qt's rich-text editor made
// displayable, pictures embedded as data: URIs, and the numbered prompt of a fill-in
// question. All of them take outside text and never fail.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QString>

namespace noru::exam {

// A displayable fragment: the editor's doctype, qrichtext meta, style blocks and -qt-
// properties removed, the body's content kept, wrapped in a head with a reset style.
QString sanitize_qrichtext_html(const QString& html);
// The data: URIs already made, by resolved source (an empty one: it could not be read). A
// fill-in prompt is rendered again at every keystroke: its pictures are read once.
using EmbedCache = std::map<QString, std::string>;

// Every <img> source that is not inline read (resolved against `base` when given, 10 s at
// most) and replaced by a data: URI; a picture that cannot be read is left as it was.
// With `cache`, a source is read only the first time.
QString embed_images_to_data_uri(const QString& html, const QString& base,
                                 EmbedCache* cache = nullptr);
// The fill-in prompt with each blank replaced by its number and the current answer.
QString numbered_prompt(const QString& source, const std::vector<QString>& answers,
                        const QString& base, EmbedCache* cache = nullptr);
// The MIME type that the file name's extension says, `fallback` when it says none. Only the
// extension is looked up: Qt's own match over a whole outside name can run away on it.
QString mime_type_for_name(const QString& name, const QString& fallback);
// A media reference resolved against the local base: http, https and file URLs stay.
QString resolve_reference(const QString& ref, const QString& base);
// Reads a picture or clip: a local file for file: URLs, an HTTP GET otherwise. False with
// the reason in *error.
// `cancelled` (optional) is looked at while an HTTP fetch waits; true ends it.
bool read_media(const QString& url, int timeout_ms, QByteArray* bytes, QString* error,
                const std::function<bool()>& cancelled = {});

}  // namespace noru::exam
