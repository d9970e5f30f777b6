#pragma once
// Between common.cpp and each system's files: what the shared functions need from the
// system, and the checks that every system applies the same way.

#include <cstdint>
#include <string>
#include <vector>

namespace noru::platform::detail {

// The name that image_name_matches compares: ASCII lower case, without one trailing ".exe".
std::string image_stem(const std::string& name);

// The processes that end_processes_by_image_name ends, read from this system's table
// (process_table.cpp); never the calling process.
std::vector<uint32_t> sweep_targets(const std::vector<std::string>& names);

// False, with the reason in err, for what no browser may be handed as a web address.
bool browser_address_ok(const std::string& url, std::string* err);

// Creates the folder `path` when missing (its parent exists) and checks that it is a real
// folder of this user, not a link (file.cpp of each system); false with the reason in err.
bool make_own_dir(const std::string& path, std::string* err);

// A path with a NUL in it would reach the system as a shorter one.
inline bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

}  // namespace noru::platform::detail
