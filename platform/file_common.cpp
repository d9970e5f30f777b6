// The parts of the file capability that the standard library covers on every system.
#include "platform/file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common_detail.h"

namespace noru::platform {

namespace fs = std::filesystem;

namespace {

EntryType type_of(const fs::file_status& st) {
    switch (st.type()) {
        case fs::file_type::regular:
            return EntryType::file;
        case fs::file_type::directory:
            return EntryType::directory;
        case fs::file_type::not_found:
        case fs::file_type::none:
        case fs::file_type::unknown:
            return EntryType::none;
        default:
            return EntryType::other;
    }
}

void set_err(std::string* err, const std::string& what, const std::error_code& ec) {
    if (err) *err = what + ": " + ec.message();
}

}  // namespace

FileInfo file_info(const std::string& path) {
    FileInfo info;
    if (path.empty() || detail::has_nul(path)) return info;
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    info.type = type_of(fs::status(p, ec));
    if (ec) info.type = EntryType::none;
    if (info.type == EntryType::file) {
        const auto n = fs::file_size(p, ec);
        if (ec) {
            info.type = EntryType::none;
        } else {
            info.size = static_cast<uint64_t>(n);
        }
    }
    return info;
}

bool entry_exists(const std::string& path) {
    if (path.empty() || detail::has_nul(path)) return false;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(fs::u8path(path), ec);
    if (st.type() == fs::file_type::not_found) return false;
    return true;
}

bool list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err) {
    entries->clear();
    if (path.empty() || detail::has_nul(path)) {
        if (err) *err = "invalid folder name";
        return false;
    }
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(path), ec);
    if (ec) {
        set_err(err, "list " + path, ec);
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        DirEntry e;
        e.name = it->path().filename().u8string();
        std::error_code sec;
        e.type = type_of(it->status(sec));
        if (sec) e.type = EntryType::none;
        entries->push_back(std::move(e));
    }
    if (ec) {
        set_err(err, "list " + path, ec);
        return false;
    }
    return true;
}

namespace {

// Each entry is tried once; the first failure is kept and the rest still goes. The library's
// remove_all is not used: on Windows it tries an entry that vanished while it worked (another
// program deleted it) again and again, and never returns.
void remove_entries(const fs::path& p, std::error_code& first) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return;
    if (st.type() == fs::file_type::directory) {
        std::vector<fs::path> children;
        fs::directory_iterator it(p, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec && !first) first = ec;
        for (const fs::path& c : children) remove_entries(c, first);
    }
    ec.clear();
    fs::remove(p, ec);
    if (ec && !first) first = ec;
}

}  // namespace

bool remove_tree(const std::string& path, std::string* err) {
    if (path.empty() || detail::has_nul(path)) {
        if (err) *err = "invalid file name";
        return false;
    }
    std::error_code ec;
    remove_entries(fs::u8path(path), ec);
    if (ec) {
        set_err(err, "remove " + path, ec);
        return false;
    }
    return true;
}

}  // namespace noru::platform
