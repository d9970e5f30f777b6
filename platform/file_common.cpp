// The parts of the file capability that the standard library covers on every system.
#include "platform/file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common_detail.h"
#include "platform/system_info.h"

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

bool make_own_dirs(const std::string& base, const std::string& relative, std::string* err) {
    if (base.empty() || detail::has_nul(base)) {
        if (err) *err = "invalid folder name";
        return false;
    }
    std::string cur = base;
    size_t pos = 0;
    while (pos <= relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) slash = relative.size();
        const std::string level = relative.substr(pos, slash - pos);
        pos = slash + 1;
        if (level.empty()) continue;
        if (level == "." || level == ".." || detail::has_nul(level)) {
            if (err) *err = "invalid folder name: " + level;
            return false;
        }
        cur = path_join(cur, level);
        if (!detail::make_own_dir(cur, err)) return false;
    }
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
        e.link = is_link(it->path().u8string());
        entries->push_back(std::move(e));
    }
    if (ec) {
        set_err(err, "list " + path, ec);
        return false;
    }
    return true;
}

}  // namespace noru::platform
