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
};
// The entries of a folder (not "." and ".."), in the order the system lists them. False
// with *err when the folder cannot be listed.
bool list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err = nullptr);

// Deletes a file (a link itself, not its target).
bool remove_file(const std::string& path, std::string* err = nullptr);
// Deletes a file, or a folder with all its content (links inside are removed, never
// followed).
bool remove_tree(const std::string& path, std::string* err = nullptr);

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
