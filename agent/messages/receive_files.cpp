#include "messages/receive_files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <mutex>
#include <set>
#include <thread>

#include "core/connection.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/truthy.h"
#include "messages/transfers.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace noru::receive_files {

namespace {

using platform::path_join;

constexpr size_t kChunk = 1048576;
constexpr size_t kReportErrorChars = 200;
const char kFallbackName[] = "download.bin";
const char kPartSuffix[] = ".part";
// Far more than any folder holds of one name; past it the download fails instead of looping.
constexpr int kMaxNumber = 100000;

// Transfer ids whose clearing is done, for the life of the process.
std::mutex g_clear_mutex;
std::set<std::string> g_cleared;  // guarded by g_clear_mutex

// Final paths held by downloads that are still running. A name is chosen, its ".part"
// created and later renamed into place under this lock, so that no two downloads of this
// process ever share a temporary or a final file, whatever else happens in the folder.
std::mutex g_names_mutex;
std::set<std::string> g_reserved;  // guarded by g_names_mutex

bool is_forbidden(char c) {
    return std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0';
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Empties the folder once for this transfer id. The ".part" files of downloads still running
// stay: they belong to another transfer that has not finished, and Windows would refuse to
// delete them anyway.
void clear_once(const std::string& folder, const std::string& xfer) {
    std::lock_guard<std::mutex> clear_lk(g_clear_mutex);
    if (g_cleared.count(xfer)) return;
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(folder, &entries)) return;  // tried again by the next file
    {
        std::lock_guard<std::mutex> names_lk(g_names_mutex);
        for (const auto& e : entries) {
            if (e.link) continue;  // only what is really in the folder
            const std::string path = path_join(folder, e.name);
            if (ends_with(path, kPartSuffix) &&
                g_reserved.count(path.substr(0, path.size() - std::strlen(kPartSuffix))))
                continue;
            platform::remove_tree(path);  // what cannot be deleted is skipped
        }
    }
    g_cleared.insert(xfer);
}

// Whether `candidate` may be taken in `folder` now; called with g_names_mutex held.
bool name_free(const std::string& folder, const std::string& candidate) {
    if (!platform::plain_file_name_ok(candidate) ||
        !platform::plain_file_name_ok(candidate + kPartSuffix))
        return false;
    const std::string path = path_join(folder, candidate);
    return !g_reserved.count(path) && !platform::entry_exists(path);
}

std::string candidate_name(const std::string& name, int n) {
    return n == 0 ? name : numbered_name(name, n);
}

// The number of the first free name among `name`, " (1)", " (2)", ... from `first` on; -1
// when there is none. Called with g_names_mutex held.
int first_free_locked(const std::string& folder, const std::string& name, int first) {
    for (int n = first; n <= kMaxNumber; ++n)
        if (name_free(folder, candidate_name(name, n))) return n;
    return -1;
}

// The download's claim on a final name and its ".part" file.
class Reservation {
  public:
    // Takes the first free name and creates its ".part" file exclusively; throws when none
    // can be had.
    Reservation(const std::string& folder, const std::string& name) : folder_(folder), name_(name) {
        std::lock_guard<std::mutex> lk(g_names_mutex);
        for (int n = 0;; ++n) {
            n = first_free_locked(folder, name, n);
            if (n < 0) throw std::runtime_error("no free file name for " + name);
            const std::string path = path_join(folder, candidate_name(name, n));
            std::string err;
            bool exists = false;
            platform::OutFile f = platform::OutFile::create_new(path + kPartSuffix, &err, &exists);
            if (f.valid()) {
                final_path_ = path;
                part_ = std::move(f);
                g_reserved.insert(final_path_);
                return;
            }
            if (!exists) throw std::runtime_error(err);
            // Someone else's ".part" of that name: go on after this number.
        }
    }

    ~Reservation() {
        if (!final_path_.empty() && !renamed_) {
            part_.close();
            platform::remove_file(part_path());  // errors ignored
        }
        std::lock_guard<std::mutex> lk(g_names_mutex);
        g_reserved.erase(final_path_);
    }

    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    const std::string& final_path() const { return final_path_; }
    std::string part_path() const { return final_path_ + kPartSuffix; }
    platform::OutFile& part() { return part_; }

    // Renames the ".part" file into place, atomically replacing. A file that appeared under
    // the final name meanwhile (not one of this process: those are reserved) is kept, and
    // the download takes the next free number instead of deleting it.
    void commit() {
        std::lock_guard<std::mutex> lk(g_names_mutex);
        std::string target = final_path_;
        if (platform::entry_exists(target)) {
            const int n = first_free_locked(folder_, name_, 1);
            if (n < 0) throw std::runtime_error("no free file name for " + name_);
            target = path_join(folder_, candidate_name(name_, n));
        }
        std::string err;
        if (!platform::atomic_replace(part_path(), target, &err)) throw std::runtime_error(err);
        renamed_ = true;
        g_reserved.erase(final_path_);
        final_path_ = target;
    }

  private:
    std::string folder_;
    std::string name_;
    std::string final_path_;
    platform::OutFile part_;
    bool renamed_ = false;
};

}  // namespace

std::string requested_name(const std::string& suggested, const std::string& url) {
    if (!suggested.empty()) return suggested;
    std::string path = url.substr(0, url.find('?'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return last.empty() ? kFallbackName : last;
}

std::string clean_file_name(const std::string& name) {
    std::string out;
    bool in_run = false;
    for (char c : name) {
        if (is_forbidden(c)) {
            if (!in_run) out += '_';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    out = trim(out);
    return out.empty() ? kFallbackName : out;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    if (name.find_first_not_of('.') >= dot) return {name, ""};  // only dots before it
    return {name.substr(0, dot), name.substr(dot)};
}

std::string numbered_name(const std::string& name, int n) {
    auto [stem, ext] = split_extension(name);
    return stem + " (" + std::to_string(n) + ")" + ext;
}

namespace {

void open_target(const DownloadSettings& settings, const std::string& target) {
    try {
        if (settings.open)
            settings.open(target);
        else
            platform::open_with_default_handler(target);
    } catch (...) {
        // opening is a courtesy; its errors are ignored
    }
}

// The final file's size, -1 when it cannot be read.
long long final_size(const std::string& path) {
    const platform::FileInfo info = platform::file_info(path);
    return info.type == platform::EntryType::file ? static_cast<long long>(info.size) : -1;
}

// Steps from the name choice to the check of the renamed file; throws on any failure, with
// `outcome` holding the name and path chosen so far.
void run_download(const DownloadRequest& req, const DownloadSettings& settings,
                  const std::string& folder, const transfers::Cancel* cancel,
                  DownloadOutcome& outcome) {
    outcome.name = clean_file_name(requested_name(req.suggested_name, req.url));
    std::string on_disk = platform::fit_file_name(outcome.name);
    if (on_disk.empty()) on_disk = kFallbackName;

    Reservation r(folder, on_disk);
    outcome.path = r.final_path();

    std::string buffer;
    buffer.reserve(kChunk);
    platform::OutFile& part = r.part();
    auto flush = [&](std::string* err) {
        if (buffer.empty()) return true;
        if (!part.write_all(buffer.data(), buffer.size(), err)) return false;
        buffer.clear();
        return true;
    };
    HttpGetOptions http = settings.http;
    if (cancel) {
        http.cancelled = [cancel, outer = settings.http.cancelled] {
            return cancel->requested() || (outer && outer());
        };
    }
    const HttpGetResult got = http_get(
        req.url,
        [&](const char* data, size_t len, std::string* err) {
            while (len > 0) {
                const size_t take = std::min(len, kChunk - buffer.size());
                buffer.append(data, take);
                data += take;
                len -= take;
                if (buffer.size() == kChunk && !flush(err)) return false;
            }
            return true;
        },
        http);

    const auto& expected = got.content_length;
    const bool size_differs = expected && got.received != *expected;
    if (!got.ok && !(got.partial && size_differs) && got.bad_length.empty())
        throw std::runtime_error(got.error);
    // A length past any file's size was once taken as "unknown", and whatever came was
    // reported as received.
    if (!got.bad_length.empty())
        throw std::runtime_error("incomplete download: received=" + std::to_string(got.received) +
                                 " != content-length=" + got.bad_length);
    if (size_differs)
        throw std::runtime_error("incomplete download: received=" + std::to_string(got.received) +
                                 " != content-length=" + std::to_string(*expected));
    std::string err;
    if (!flush(&err)) throw std::runtime_error(err);
    part.sync();  // a failure to force it to disk is not the download's
    if (!part.close(&err)) throw std::runtime_error(err);

    r.commit();
    outcome.path = r.final_path();

    if (expected) {
        long long size = final_size(outcome.path);
        if (size != static_cast<long long>(*expected)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            size = final_size(outcome.path);
        }
        if (size != static_cast<long long>(*expected))
            throw std::runtime_error("mismatched final size: " + std::to_string(size) +
                                     " != " + std::to_string(*expected));
    }
}

}  // namespace

DownloadOutcome download_file(const DownloadRequest& req, const DownloadSettings& settings,
                              const transfers::Cancel* cancel) {
    DownloadOutcome outcome;
    outcome.xfer = req.xfer;
    outcome.name = kFallbackName;
    const std::string folder = settings.folder.empty() ? transfer_dir() : settings.folder;
    try {
        std::string err;
        if (settings.folder.empty() ? !ensure_transfer_dir(&err) : !platform::make_dirs(folder))
            throw std::runtime_error(err.empty() ? "cannot create " + folder : err);
        if (req.clear && !req.xfer.empty()) clear_once(folder, req.xfer);
        run_download(req, settings, folder, cancel, outcome);
    } catch (const std::exception& e) {
        outcome.error = e.what();
        return outcome;
    }
    if (req.open_file) open_target(settings, outcome.path);
    if (req.open_folder) open_target(settings, folder);
    outcome.ok = true;
    return outcome;
}

void start_file_download(const DownloadRequest& request, Notifier notifier,
                         const DownloadSettings& settings) {
    auto notify = [notifier](const DownloadOutcome& o) {
        if (notifier) notifier(o);
    };
    std::string err;
    const bool started = transfers::start(
        "file download",
        [request, settings, notify](transfers::Cancel& cancel) {
            notify(download_file(request, settings, &cancel));
        },
        &err);
    if (!started) {
        DownloadOutcome o;
        o.xfer = request.xfer;
        o.name = clean_file_name(requested_name(request.suggested_name, request.url));
        o.error = "could not start the download: " + err;
        notify(o);
    }
}

namespace {

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// The URL's end: the first "|" or line end after the marker.
size_t url_end(const std::string& text) {
    size_t i = kOfferMarker.size();
    while (i < text.size() && text[i] != '|' && !is_line_end(text[i])) ++i;
    return i;
}

}  // namespace

bool is_offer(const std::string& text) {
    return starts_with(text, kOfferMarker) && url_end(text) > kOfferMarker.size();
}

DownloadRequest parse_offer(const std::string& text) {
    if (!is_offer(text)) throw std::invalid_argument("not a file offer");
    DownloadRequest r;
    const size_t end = url_end(text);
    r.url = text.substr(kOfferMarker.size(), end - kOfferMarker.size());
    size_t line_end = end;
    while (line_end < text.size() && !is_line_end(text[line_end])) ++line_end;
    for (const std::string& raw : split(text.substr(end, line_end - end), '|')) {
        const std::string piece = trim(raw);
        const size_t eq = piece.find('=');
        if (piece.empty() || eq == std::string::npos) continue;
        const std::string key = lower_ascii(trim(piece.substr(0, eq)));
        const std::string value = trim(piece.substr(eq + 1));
        if (key == "name")
            r.suggested_name = value;
        else if (key == "xfer")
            r.xfer = value;
        else if (key == "clear")
            r.clear = is_truthy(value);
        else if (key == "open")
            r.open_file = is_truthy(value);
        else if (key == "open_dir")
            r.open_folder = is_truthy(value);
    }
    return r;
}

nlohmann::ordered_json describe(const DownloadRequest& r) {
    return {{"url", r.url},     {"name", r.suggested_name}, {"xfer", r.xfer},
            {"clear", r.clear}, {"open", r.open_file},      {"open_dir", r.open_folder}};
}

std::string report_line(const DownloadOutcome& o) {
    const std::string id = o.xfer.empty() ? "None" : o.xfer;
    if (o.ok) return "[FILEOK]" + id + "|" + o.name + "\n";
    return "[FILEERR]" + id + "|" + o.name + "|" +
           transfers::one_line_prefix(o.error, kReportErrorChars) + "\n";
}

void report_on(const ConnectionPtr& conn, const DownloadOutcome& o) {
    std::string err;
    if (!conn)
        err = "Chưa kết nối máy chủ";
    else if (conn->write(report_line(o), &err))
        return;
    out("❌ Không gửi được xác nhận file: " + err);
}

}  // namespace noru::receive_files
