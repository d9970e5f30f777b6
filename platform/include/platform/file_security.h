#pragma once
// Who may change an installed program's folder. Every text is UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noru::platform {

// Gives `folder` and everything below it a protected access list (nothing inherited from
// its parent): Administrators and SYSTEM full control, Users read and execute, all three
// inherited by every sub-folder and file. Elsewhere: no write right for group and others
// anywhere below it. False with the system's message.
bool protect_install_folder(const std::string& folder, std::string* err = nullptr);

// One entry of an access list as read back.
struct AccessEntry {
    std::string sid;     // "S-1-5-32-544"; elsewhere "owner", "group" or "other"
    bool allow = true;   // an allow entry (false: deny)
    uint32_t mask = 0;   // the access mask; elsewhere the rwx bits
    uint32_t flags = 0;  // ACE flags (OBJECT_INHERIT 0x1, CONTAINER_INHERIT 0x2, INHERITED 0x10)
};
struct FolderSecurity {
    bool protected_list = false;  // SE_DACL_PROTECTED; elsewhere: no group or other write bit
    std::vector<AccessEntry> entries;
};
// GetNamedSecurityInfoW on the folder's access list; elsewhere its mode bits.
std::optional<FolderSecurity> read_folder_security(const std::string& path,
                                                   std::string* err = nullptr);

inline constexpr const char* SID_ADMINISTRATORS = "S-1-5-32-544";
inline constexpr const char* SID_SYSTEM = "S-1-5-18";
inline constexpr const char* SID_USERS = "S-1-5-32-545";

}  // namespace noru::platform
