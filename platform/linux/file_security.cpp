#include "platform/file_security.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace noru::platform {

namespace fs = std::filesystem;

namespace {

bool drop_write(const fs::path& p, std::string* err) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) {
        if (err) *err = p.u8string() + ": " + ec.message();
        return false;
    }
    if (fs::is_symlink(st)) return true;  // a link's own mode means nothing; never followed
    fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    ec);
    if (ec) {
        if (err) *err = p.u8string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool protect_install_folder(const std::string& folder, std::string* err) {
    const fs::path root = fs::u8path(folder);
    if (!drop_write(root, err)) return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (!drop_write(it->path(), err)) return false;
    if (ec) {
        if (err) *err = folder + ": " + ec.message();
        return false;
    }
    return true;
}

std::optional<FolderSecurity> read_folder_security(const std::string& path, std::string* err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    FolderSecurity out;
    out.protected_list = (st.st_mode & 022) == 0;
    out.entries = {{"owner", true, (st.st_mode >> 6) & 7u, 0},
                   {"group", true, (st.st_mode >> 3) & 7u, 0},
                   {"other", true, st.st_mode & 7u, 0}};
    return out;
}

}  // namespace noru::platform
