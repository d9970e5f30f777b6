#include "platform/file.h"

#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../common_detail.h"
#include "platform/system_info.h"
#include "win_text.h"

namespace noru::platform {

namespace {

const intptr_t kNoHandle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);

HANDLE handle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

bool path_ok(const std::string& path, std::string* err) {
    if (!path.empty() && !detail::has_nul(path)) return true;
    if (err) *err = "invalid file name";
    return false;
}

// The part before the first dot, blanks at its end dropped, in ASCII upper case: what Win32
// compares with the device names.
std::string device_stem(const std::string& name) {
    std::string s = name.substr(0, name.find('.'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool is_device_name(const std::string& name) {
    const std::string s = device_stem(name);
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (s == d) return true;
    if (s.size() >= 4 && (s.compare(0, 3, "COM") == 0 || s.compare(0, 3, "LPT") == 0)) {
        const std::string tail = s.substr(3);
        if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
        // Superscript one, two and three count as digits here.
        for (const char* sup : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
            if (tail == sup) return true;
    }
    return false;
}

}  // namespace

OutFile::OutFile() : h_(kNoHandle) {}
OutFile::OutFile(intptr_t h) : h_(h) {}
OutFile::~OutFile() {
    close();
}
OutFile::OutFile(OutFile&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
OutFile& OutFile::operator=(OutFile&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, kNoHandle);
    }
    return *this;
}

OutFile OutFile::create_new(const std::string& path, std::string* err, bool* exists) {
    if (exists) *exists = false;
    if (!path_ok(path, err)) return {};
    HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (exists) *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        win::set_err(err, "create " + path, code);
        return {};
    }
    return OutFile(reinterpret_cast<intptr_t>(h));
}

bool OutFile::valid() const {
    return h_ != kNoHandle;
}

bool OutFile::write_all(const void* data, size_t len, std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        DWORD done = 0;
        if (!WriteFile(handle(h_), p, want, &done, nullptr)) {
            win::set_err(err, "write", GetLastError());
            return false;
        }
        p += done;
        len -= done;
    }
    return true;
}

bool OutFile::sync(std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return false;
    }
    if (FlushFileBuffers(handle(h_))) return true;
    win::set_err(err, "flush", GetLastError());
    return false;
}

bool OutFile::close(std::string* err) {
    if (!valid()) return true;
    if (CloseHandle(handle(std::exchange(h_, kNoHandle)))) return true;
    win::set_err(err, "close", GetLastError());
    return false;
}

InFile::InFile() : h_(kNoHandle) {}
InFile::InFile(intptr_t h) : h_(h) {}
InFile::~InFile() {
    close();
}
InFile::InFile(InFile&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
InFile& InFile::operator=(InFile&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, kNoHandle);
    }
    return *this;
}

InFile InFile::open(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return {};
    // Others may go on writing, renaming or deleting it while it is read.
    HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        win::set_err(err, "open " + path, GetLastError());
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (err) *err = "not a regular file: " + path;
        CloseHandle(h);
        return {};
    }
    return InFile(reinterpret_cast<intptr_t>(h));
}

bool InFile::valid() const {
    return h_ != kNoHandle;
}

long InFile::read(void* buf, size_t len, std::string* err) {
    if (!valid()) {
        if (err) *err = "file is not open";
        return -1;
    }
    const DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
    DWORD done = 0;
    if (!ReadFile(handle(h_), buf, want, &done, nullptr)) {
        win::set_err(err, "read", GetLastError());
        return -1;
    }
    return static_cast<long>(done);
}

void InFile::close() {
    if (valid()) CloseHandle(handle(std::exchange(h_, kNoHandle)));
}

bool remove_file(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return false;
    if (DeleteFileW(win::widen(path).c_str())) return true;
    win::set_err(err, "remove " + path, GetLastError());
    return false;
}

bool is_link(const std::string& path) {
    if (!path_ok(path, nullptr)) return false;
    const DWORD a = GetFileAttributesW(win::widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

constexpr int kMaxTreeDepth = 512;

bool gone(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

struct TreeRemoval {
    std::string first_err;
    void fail(const std::string& path, DWORD code) {
        if (first_err.empty()) win::set_err(&first_err, "remove " + path, code);
    }
};

// A reparse point (junction, symbolic link, mount point) is removed itself, never entered:
// RemoveDirectoryW on a junction deletes the junction, not what it points at. An entry that
// another program deleted meanwhile counts as removed.
void remove_entry(const std::string& path, int depth, TreeRemoval& r) {
    const std::wstring w = win::widen(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (!gone(code)) r.fail(path, code);
        return;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!DeleteFileW(w.c_str()) && !gone(GetLastError())) r.fail(path, GetLastError());
        return;
    }
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth >= kMaxTreeDepth) {
            if (r.first_err.empty()) r.first_err = "remove " + path + ": folders nested too deeply";
            return;
        }
        std::vector<std::string> children;
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW((w + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (gone(code)) return;
            if (code != ERROR_FILE_NOT_FOUND) r.fail(path, code);
        } else {
            do {
                const std::string name = win::narrow(fd.cFileName);
                if (name != "." && name != "..") children.push_back(name);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        for (const std::string& c : children) remove_entry(path + "\\" + c, depth + 1, r);
    }
    if (!RemoveDirectoryW(w.c_str())) {
        const DWORD code = GetLastError();
        if (!gone(code)) r.fail(path, code);
    }
}

bool plain_folder(const std::string& path, std::string* err) {
    const DWORD a = GetFileAttributesW(win::widen(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        win::set_err(err, "check " + path, GetLastError());
        return false;
    }
    const char* why = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? "it is a junction or link"
                      : !(a & FILE_ATTRIBUTE_DIRECTORY)  ? "it is not a folder"
                                                         : nullptr;
    if (!why) return true;
    if (err) *err = "refused " + path + ": " + why;
    return false;
}

}  // namespace

bool remove_tree(const std::string& path, std::string* err) {
    if (!path_ok(path, err)) return false;
    std::string p = path;
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    TreeRemoval r;
    remove_entry(p, 0, r);
    if (r.first_err.empty()) return true;
    if (err) *err = r.first_err;
    return false;
}

namespace detail {

bool make_own_dir(const std::string& path, std::string* err) {
    if (!CreateDirectoryW(win::widen(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        win::set_err(err, "create " + path, GetLastError());
        return false;
    }
    return plain_folder(path, err);
}

}  // namespace detail

bool make_private_dir(const std::string& path, std::string* err) {
    return path_ok(path, err) && detail::make_own_dir(path, err);
}

std::string private_temp_dir(std::string*, const std::string&) {
    return temp_dir();
}

bool plain_file_name_ok(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    return !is_device_name(name);
}

std::string fit_file_name(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    std::string t = s;
    while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
    if (t.empty()) {
        // Only dots and blanks: keep the dots, which the unique-name step numbers.
        while (!s.empty() && s.back() == ' ') s.pop_back();
        t = s;
    }
    if (!t.empty() && is_device_name(t)) t = "_" + t;
    return t;
}

}  // namespace noru::platform
