#pragma once
// Files the teacher hands out: each offer is downloaded over HTTP on a thread of its own into
// the transfer folder, through a ".part" file that is renamed into place only when complete,
// and reported back on the control connection.

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "core/http_get.h"

namespace noru::transfers {
class Cancel;
}

namespace noru::receive_files {

struct DownloadRequest {
    std::string url;
    std::string suggested_name;  // may be empty
    std::string xfer;            // transfer id, may be empty
    bool clear = false;          // empty the folder once for this transfer id
    bool open_file = false;
    bool open_folder = false;
};

struct DownloadOutcome {
    bool ok = false;
    std::string xfer;
    std::string name;   // the cleaned name, without the number the unique-name step adds
    std::string path;   // the final path, once one was chosen
    std::string error;  // set when !ok
};

using Notifier = std::function<void(const DownloadOutcome&)>;

// An offer: "__file_download__|" + URL (one or more characters, none "|", CR or LF) + the
// rest of its line, "|"-separated pieces; a trimmed piece with "=" is a key (trimmed,
// lower-cased) and a value (trimmed): name, xfer, and the switches clear, open, open_dir (on
// only for the lower-case truthy words). Other pieces are ignored.
inline const std::string kOfferMarker = "__file_download__|";
// Whether `text` (from the marker to its line end) carries a URL.
bool is_offer(const std::string& text);
// Throws std::invalid_argument when it is no offer.
DownloadRequest parse_offer(const std::string& text);
nlohmann::ordered_json describe(const DownloadRequest& r);

// Where and how downloads run; the defaults are the agent's.
struct DownloadSettings {
    std::string folder;   // empty: TRANSFER_DIR
    HttpGetOptions http;  // 20 s to connect and for every read
    // Opens a file or a folder; empty: the desktop's default handler.
    std::function<void(const std::string&)> open;
};

// start_file_download: starts the download on a thread of its own and returns at once. The
// notifier (may be empty) is called exactly once, from that thread; when no thread can be
// started it is called here with the failure.
void start_file_download(const DownloadRequest& request, Notifier notifier,
                         const DownloadSettings& settings = {});

// The download itself, on the calling thread; `cancel` (may be null) ends it early.
DownloadOutcome download_file(const DownloadRequest& request, const DownloadSettings& settings,
                              const transfers::Cancel* cancel = nullptr);

// The name a download asks for: the suggested one, else the last segment of the URL's path
// (before any "?", trailing "/" removed), else "download.bin".
std::string requested_name(const std::string& suggested, const std::string& url);
// Each run of \ / : * ? " < > | becomes one "_", then blanks at both ends go; an empty
// result is "download.bin".
std::string clean_file_name(const std::string& name);
// Stem and extension: the extension runs from the last "." when some character other than
// "." stands before it; otherwise there is none.
std::pair<std::string, std::string> split_extension(const std::string& name);
// stem + " (n)" + extension.
std::string numbered_name(const std::string& name, int n);

// "[FILEOK]" + id + "|" + name + LF, or "[FILEERR]" + id + "|" + name + "|" + the error's first
// 200 characters + LF; the id is "None" when the offer carried none.
std::string report_line(const DownloadOutcome& outcome);
// The report on `conn` (the one the control loop holds when the download ends); no connection
// or a failed write prints "❌ Không gửi được xác nhận file: " + the error.
void report_on(const ConnectionPtr& conn, const DownloadOutcome& outcome);

}  // namespace noru::receive_files
