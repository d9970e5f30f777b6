#pragma once
// Fetching an exam: the URL as the console sent it made fetchable, the document downloaded
// and checked, every media file it references downloaded into a folder of its own and the
// references rewritten to those local files, so the exam runs without the network.

#include <cstdint>
#include <string>
#include <vector>

#include "exam/exam_document.h"

namespace noru::exam {

// The document could not be fetched or read: reported as a download failure, not as an
// exam that failed to open.
class DownloadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The last non-empty `class` parameter of the URL's query, percent-decoded once more than the
// form decoding does; empty when none.
std::string class_from_url(const std::string& url);
// "http://" in front when the URL has no scheme; a loopback host ("127.0.0.1", "localhost")
// replaced by `console_ip` (when set) keeping the port; user information then dropped.
std::string normalise_exam_url(const std::string& url, const std::string& console_ip);
// The form every request is sent in: the path decoded and encoded again from its UTF-8
// bytes, the query decoded and encoded again as form data.
std::string request_form(const std::string& url);
// The URL with its last path segment removed (ends in "/").
std::string folder_url(const std::string& url);
// The absolute URL of a media reference (trimmed); empty for empty and inline references.
std::string absolute_media_url(const std::string& ref, const std::string& folder);
// The local file name for an absolute media URL: the last segment of its path; empty when
// that is empty, "." or "..".
std::string local_media_name(const std::string& absolute_url);
// The reference that names `local_name` inside the local media folder.
std::string local_reference(const std::string& local_name);

struct MediaItem {
    std::string url;
    std::string name;
};
// The media list in fetch order, duplicates kept. Throws ExamError for a broken `items`.
std::vector<MediaItem> collect_media(Json& doc, const std::string& folder);
// Rewrites every non-inline reference to its local reference. Throws as collect_media.
void rewrite_media(Json& doc, const std::string& folder);

// Limits and header of every request of an exam.
inline constexpr long kExamTimeoutMs = 15000;
inline constexpr const char* kExamUserAgent = "NORUClient/1.0";

// Downloads and reads the document at the normalised `url`. Throws DownloadError with the
// reason (status, network error, "Nội dung đề không phải JSON object.", time limit).
struct FetchedDocument {
    Json doc;
    int64_t time_limit_sec = 0;
};
FetchedDocument fetch_exam_document(const std::string& url);

// A new folder "noru_exam_…" in the system's temporary folder (UTF-8 path, no trailing
// separator). Throws ExamError when it cannot be made.
std::string make_media_folder();
// Downloads each item into `folder` unless a file of that name is there already; a failure
// is printed and the next item follows. Returns the number of files written.
size_t download_media(const std::vector<MediaItem>& items, const std::string& folder);

struct PreparedExam {
    std::string url;         // normalised (steps of the scheme and the loopback host)
    std::string class_name;  // from the command, else from the URL
    Json doc;                // rewritten to local media
    int64_t time_limit_sec = 0;
    std::string media_folder;
    std::string local_base;  // file: URL of media_folder ending in "/"
};
// Everything before the dialog. DownloadError for the document, ExamError (or JSON errors)
// for the steps after it.
PreparedExam prepare_exam(const std::string& url, const std::string& class_name,
                          const std::string& console_ip);

}  // namespace noru::exam
