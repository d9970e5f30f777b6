#pragma once
// The profile store: client_profile.json and client_id.json in PROFILE_DIR, each rewritten
// whole through "<file>.tmp" and an atomic replace. Callable from any thread; the
// read-modify-write helpers are serialised so that two threads cannot lose each other's keys.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/py_json.h"

namespace noru {

// The profile object; a missing, unreadable or malformed file (or one that is not an
// object) gives an empty object.
ordered_json load_profile();
// Creates PROFILE_DIR, writes the whole object (two-space indentation, non-ASCII as it is)
// to client_profile.json.tmp and replaces client_profile.json with it. False on any failure.
bool save_profile(const ordered_json& obj);

// The trimmed client_id, or empty when the file is missing, malformed or the value empty.
std::string load_client_id();
bool save_client_id(const std::string& cid);
// The stored id, or a new random v4 UUID (canonical lower-case) that is saved and returned
// (returned even when saving failed).
std::string get_client_id();
// A fresh random v4 UUID in canonical lower-case form.
std::string make_uuid_v4();

// The trimmed display_name, or nothing when absent, not a string, empty or blank.
std::optional<std::string> load_display_name();
// Loads the profile, sets display_name, saves; the save result.
bool save_display_name(const std::string& name);
// Trims the name; an empty one returns false and changes nothing. Otherwise stores it and
// returns the save result. The caller shows it in the main window through the bus
// (`UiBus::displayNameChanged`).
bool apply_display_name_and_persist(const std::string& name);

struct PreferredServer {
    std::string ip;
    uint16_t port = 0;
    std::string uuid;  // empty: not announced
    std::string name;  // empty: not known
};
// preferred_server of the profile when it is an object with a string ip (the port is 0
// when missing or not an integer in range).
std::optional<PreferredServer> get_preferred_server();
// Replaces preferred_server: ip, port as an integer, uuid and name only when non-empty.
bool set_preferred_server(const std::string& ip, uint16_t port, const std::string& uuid = "",
                          const std::string& name = "");
// Removes preferred_server (the reselection without "remember").
bool clear_preferred_server();
// Runs `change` on the loaded profile and saves it, under the store's write lock, for other
// modules' keys (e.g. the admin password hash).
bool update_profile(const std::function<void(ordered_json&)>& change);

}  // namespace noru
