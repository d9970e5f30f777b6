#include "messages/file_upload.h"

#include <filesystem>
#include <stdexcept>

#include "core/command_args.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/py_json.h"
#include "core/text.h"
#include "messages/transfers.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/system_info.h"

namespace noru::file_upload {

namespace {

constexpr size_t kPiece = 65536;
constexpr size_t kReplyMax = 1024;
constexpr size_t kDoneErrorChars = 300;
const char kTitle[] = "Gửi tệp";
const char kProgressKey[] = "sendfile";

std::string base_name_of(const std::string& path) {
    return std::filesystem::u8path(path).filename().u8string();
}

// Sends exactly `size` bytes of `file` in pieces of 64 KiB; a file that ends sooner fails
// (the peer was promised `size` bytes).
void send_content(platform::TcpSocket& sock, platform::InFile& file, uint64_t size) {
    std::string buf(kPiece, '\0');
    uint64_t left = size;
    std::string err;
    while (left > 0) {
        const size_t want = left < kPiece ? static_cast<size_t>(left) : kPiece;
        const long n = file.read(&buf[0], want, &err);
        if (n < 0) throw std::runtime_error(err);
        if (n == 0)
            throw std::runtime_error(
                "file became shorter while it was sent: " + std::to_string(size - left) + " of " +
                std::to_string(size) + " bytes");
        if (!sock.send_all(buf.data(), static_cast<size_t>(n), &err)) throw std::runtime_error(err);
        left -= static_cast<uint64_t>(n);
    }
}

// The file and its size, or a failure before any connection is made.
platform::InFile open_source(const std::string& path, uint64_t* size) {
    const platform::FileInfo info = platform::file_info(path);
    if (info.type == platform::EntryType::none) throw std::runtime_error("file not found: " + path);
    if (info.type != platform::EntryType::file)
        throw std::runtime_error("not a regular file: " + path);
    std::string err;
    platform::InFile f = platform::InFile::open(path, &err);
    if (!f.valid()) throw std::runtime_error(err);
    *size = info.size;
    return f;
}

std::string os_user_name() {
    for (const char* var : {"USERNAME", "USER"}) {
        auto v = platform::env_get(var);
        if (v && !trim(*v).empty()) return trim(*v);
    }
    return platform::login_name();
}

// Steps 2 to 7 of the send: the trimmed reply.
std::string send_and_read_reply(const std::string& path, const std::string& teacher_ip,
                                const UploadUi& ui, const SendSettings& settings,
                                transfers::Cancel* cancel, std::string* name) {
    uint64_t size = 0;
    platform::InFile file = open_source(path, &size);
    *name = base_name_of(path);
    const std::string header = send_header(*name, size, student_name(), platform::computer_name());
    if (ui.show_progress)
        ui.show_progress(kProgressKey, kTitle,
                         "⏫ Đang gửi: " + *name + " (" + std::to_string(size) + " bytes)");

    std::string err;
    platform::TcpSocket sock =
        platform::TcpSocket::connect(teacher_ip, settings.port, settings.timeout_ms, &err);
    if (!sock.valid()) throw std::runtime_error(err);
    transfers::Cancel::Attach attach(cancel, sock);
    sock.set_send_timeout(settings.timeout_ms);
    sock.set_recv_timeout(settings.timeout_ms);
    if (!sock.send_all(header, &err)) throw std::runtime_error(err);
    send_content(sock, file, size);

    // No reply in time, or a broken one, counts as an empty reply.
    char reply[kReplyMax];
    const long n = sock.recv_some(reply, sizeof reply);
    sock.close();
    return n > 0 ? trim(utf8_sanitize(std::string(reply, static_cast<size_t>(n)))) : std::string();
}

}  // namespace

std::string send_header(const std::string& filename, uint64_t size, const std::string& student,
                        const std::string& computer) {
    ordered_json j;
    j["filename"] = filename;
    j["size"] = size;
    j["student"] = {{"name", student}, {"computer", computer}};
    return json_compact(j, /*ensure_ascii=*/false) + "\n\n";
}

std::string collect_header(const std::string& name, uint64_t size) {
    ordered_json j;
    j["name"] = name;
    j["size"] = size;
    return json_compact(j, /*ensure_ascii=*/true) + "\n\n";
}

std::string student_name() {
    if (auto n = load_display_name(); n && !n->empty()) return *n;
    return os_user_name();
}

void upload_file_to_teacher(const std::string& path, const std::string& teacher_ip,
                            const UploadUi& ui, const SendSettings& settings,
                            transfers::Cancel* cancel) {
    auto info = [&](const std::string& text) {
        if (ui.info) ui.info(kTitle, text);
    };
    auto close_progress = [&] {
        if (ui.close_progress) ui.close_progress(kProgressKey);
    };
    if (teacher_ip.empty()) {
        info("❌ Chưa xác định IP máy giáo viên.");
        return;
    }
    std::string name, reply;
    try {
        reply = send_and_read_reply(path, teacher_ip, ui, settings, cancel, &name);
    } catch (const std::exception& e) {
        close_progress();
        info(std::string("❌ Lỗi gửi tệp: ") + e.what());
        return;
    }
    close_progress();
    if (starts_with(reply, "OK"))
        info("✅ Đã gửi: " + name);
    else
        info("⚠️ Gửi xong nhưng phản hồi lạ: " +
             (reply.empty() ? std::string("(trống)") : reply));
}

std::vector<std::string> list_transfer_files(const std::string& folder) {
    std::vector<std::string> names;
    platform::make_dirs(folder);
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(folder, &entries)) return names;
    for (const auto& e : entries)
        if (e.type == platform::EntryType::file && !e.link) names.push_back(e.name);
    return names;
}

std::string collect_list_line(const std::string& xfer, const std::vector<std::string>& files) {
    ordered_json arr = ordered_json::array();
    for (const auto& f : files) arr.push_back(f);
    return "__collect_list_resp__|xfer=" + xfer + "|files=" + json_compact(arr, true) + "\n";
}

std::string collect_source(const std::string& folder, const std::string& file) {
    const size_t sep = file.find_last_of("/\\");
    const std::string base = sep == std::string::npos ? file : file.substr(sep + 1);
    if (base.empty() || base == "." || base == "..") return {};
    return platform::path_join(folder, base);
}

std::string upload_collect(const CollectRequest& req, const CollectSettings& settings,
                           transfers::Cancel* cancel) {
    const std::string folder = settings.folder.empty() ? transfer_dir() : settings.folder;
    try {
        const std::string path = collect_source(folder, req.file);
        if (path.empty()) throw std::runtime_error("invalid file name: " + py_quote(req.file));
        std::string dir_err;
        if (settings.folder.empty() && !ensure_transfer_dir(&dir_err))
            throw std::runtime_error(dir_err);
        // A link would send whatever it points at, anywhere on the computer.
        if (platform::is_link(path)) throw std::runtime_error("not a regular file: " + path);
        uint64_t size = 0;
        platform::InFile file = open_source(path, &size);
        if (req.port <= 0 || req.port > 65535)
            throw std::runtime_error("invalid port: " + std::to_string(req.port));
        std::string err;
        platform::TcpSocket sock = platform::TcpSocket::connect(
            req.host, static_cast<uint16_t>(req.port), settings.connect_timeout_ms, &err);
        if (!sock.valid()) throw std::runtime_error(err);
        transfers::Cancel::Attach attach(cancel, sock);
        sock.set_send_timeout(settings.send_timeout_ms);
        if (!sock.send_all(collect_header(base_name_of(path), size), &err))
            throw std::runtime_error(err);
        send_content(sock, file, size);
        sock.close();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return what.empty() ? "collect failed" : what;
    }
    return {};
}

std::string collect_done_line(const std::string& xfer, const std::string& error) {
    std::string err = error;
    for (char& c : err)
        if (c == '|') c = '/';
    return "__collect_done__|xfer=" + xfer + "|ok=" + (error.empty() ? "1" : "0") +
           "|err=" + transfers::one_line_prefix(err, kDoneErrorChars) + "\n";
}

void start_collect(const CollectRequest& request, ConnectionPtr conn,
                   const CollectSettings& settings) {
    auto report = [conn, xfer = request.xfer](const std::string& error) {
        if (conn) conn->write(collect_done_line(xfer, error));  // a failure is ignored
    };
    std::string err;
    const bool started = transfers::start(
        "collect upload",
        [request, settings, report](transfers::Cancel& cancel) {
            report(upload_collect(request, settings, &cancel));
        },
        &err);
    if (!started) report("could not start the upload: " + err);
}

}  // namespace noru::file_upload
