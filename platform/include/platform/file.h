#pragma once
// Files by UTF-8 path: exclusive creation, writes forced to disk, plain reads, what an entry
// is, folder listing and removal, and which plain names a folder can hold. A path holding a
// NUL character is refused everywhere (the system would read a shorter name).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace noru::platform {

// A file open for writing, created by this object and by no one else.
class OutFile {
  public:
    OutFile();
    ~OutFile();  // closes without forcing to disk
    OutFile(OutFile&&) noexcept;
    OutFile& operator=(OutFile&&) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Creates `path`; fails when any entry of that name exists, a dangling link included
    // (O_CREAT | O_EXCL / CREATE_NEW), and then sets *exists.
    static OutFile create_new(const std::string& path, std::string* err = nullptr,
                              bool* exists = nullptr);
    bool valid() const;
    // Writes all bytes (loops over partial writes).
    bool write_all(const void* data, size_t len, std::string* err = nullptr);
    // Forces what was written to the disk (fsync / FlushFileBuffers).
    bool sync(std::string* err = nullptr);
    bool close(std::string* err = nullptr);

  private:
    explicit OutFile(intptr_t h);
    intptr_t h_;
};

// A regular file open for reading.
class InFile {
  public:
    InFile();
    ~InFile();
    InFile(InFile&&) noexcept;
    InFile& operator=(InFile&&) noexcept;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Fails for a missing entry and for anything but a regular file (folders, devices).
    static InFile open(const std::string& path, std::string* err = nullptr);
    bool valid() const;
    // > 0 bytes read, 0 at the end, -1 error.
    long read(void* buf, size_t len, std::string* err = nullptr);
    void close();

  private:
    explicit InFile(intptr_t h);
    intptr_t h_;
};

enum class EntryType { none, file, directory, other };

struct FileInfo {
    EntryType type = EntryType::none;  // none: missing or unreadable
    uint64_t size = 0;                 // regular files only
};
// What `path` names, links followed.
FileInfo file_info(const std::string& path);
// Whether any entry of that name exists, a dangling link included. An entry that cannot be
// looked at counts as existing.
bool entry_exists(const std::string& path);

struct DirEntry {
    std::string name;
    EntryType type = EntryType::none;  // links followed; none when the target is gone
    bool link = false;                 // the entry itself is a link (Windows: a reparse point)
};
// The entries of a folder (not "." and ".."), in the order the system lists them. False
// with *err when the folder cannot be listed.
bool list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err = nullptr);

// Whether the entry itself is a symbolic link (Windows: any reparse point, junctions
// included), whatever it points at or whether that exists.
bool is_link(const std::string& path);

// Deletes a file (a link itself, not its target).
bool remove_file(const std::string& path, std::string* err = nullptr);
// Deletes a file, or a folder with all its content. Links and junctions, at the top or
// inside, are removed themselves and never entered, so nothing outside the folder is touched.
// An entry that vanishes meanwhile (another program deleted it) counts as removed.
bool remove_tree(const std::string& path, std::string* err = nullptr);

// Creates the folders of `relative` (levels split at "/") one by one under the existing
// folder `base`, each only when missing, and checks every level: a real folder (not a link or
// junction) of this user. False with *err when a level is anything else, so that nothing is
// ever written through a folder that another user prepared.
bool make_own_dirs(const std::string& base, const std::string& relative,
                   std::string* err = nullptr);

// A folder closed to other users: created with mode 700 when missing; one that exists is
// taken only when it is a real folder (not a link) owned by this user with mode 700.
// Windows: created when missing, refused when it is not a plain folder (the per-user %TEMP%
// it lives in is closed to others already).
bool make_private_dir(const std::string& path, std::string* err = nullptr);

// Where this user's temporary files go. Linux: $TMPDIR when set; otherwise /tmp is shared by
// every user, and `/tmp/norudesk-<uid>` (made by make_private_dir) is used instead; when that
// name is taken by something else, *refused says why and `$XDG_RUNTIME_DIR/norudesk` is used,
// or without a runtime folder a fresh private folder `/tmp/norudesk-<uid>.XXXXXX`. Windows: the
// per-user temporary folder. Empty when nothing usable could be made. `shared_base` stands for /tmp
// (a test gives a folder of its own).
std::string private_temp_dir(std::string* refused = nullptr,
                             const std::string& shared_base = "/tmp");

// Whether `name` can stand in a folder as a plain file name that means exactly itself:
// not empty, not "." or "..", no separator, no NUL. Windows also refuses what Win32 would
// change or read as something else: control characters, \ / : * ? " < > |, a trailing dot or
// blank, and device names (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or
// without an extension).
bool plain_file_name_ok(const std::string& name);
// The form of a name without separators that this system keeps as it is: on Linux the name
// with each NUL as "_". Windows replaces control characters (NUL among them) by "_", drops trailing
// dots and blanks (Win32 would drop them silently) unless only dots would remain, and puts "_"
// before a device name.
std::string fit_file_name(const std::string& name);

}  // namespace noru::platform
