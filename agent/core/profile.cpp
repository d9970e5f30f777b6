#include "core/profile.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "core/json_depth.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/system_info.h"

namespace noru {

namespace fs = std::filesystem;

namespace {

// Serialises every write and every read-modify-write of the two files: the GUI and the
// control thread both store the display name, and the temporary file name is shared.
std::recursive_mutex& store_mutex() {
    static std::recursive_mutex m;
    return m;
}

ordered_json read_object(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) return ordered_json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (json_too_deep(text)) return ordered_json::object();
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return ordered_json::object();
    return j;
}

// Whole file through "<path>.tmp" and one atomic replace, so a reader never sees half a file.
bool write_atomically(const std::string& path, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lk(store_mutex());
    if (!platform::make_dirs(get_profile_dir())) return false;
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(fs::u8path(tmp), std::ios::binary | std::ios::trunc);
        if (!o) return false;
        o << text;
        o.flush();
        if (!o) {
            o.close();
            std::error_code ec;
            fs::remove(fs::u8path(tmp), ec);
            return false;
        }
    }
    if (!platform::atomic_replace(tmp, path)) {
        std::error_code ec;
        fs::remove(fs::u8path(tmp), ec);
        return false;
    }
    return true;
}

}  // namespace

ordered_json load_profile() {
    try {
        return read_object(profile_file());
    } catch (...) {
        return ordered_json::object();
    }
}

bool save_profile(const ordered_json& obj) {
    try {
        return write_atomically(profile_file(), json_indented(obj));
    } catch (...) {
        return false;
    }
}

std::string load_client_id() {
    try {
        ordered_json j = read_object(client_id_file());
        auto it = j.find("client_id");
        if (it == j.end() || !it->is_string()) return {};
        return trim(utf8_sanitize(it->get<std::string>()));
    } catch (...) {
        return {};
    }
}

bool save_client_id(const std::string& cid) {
    try {
        ordered_json j = ordered_json::object();
        j["client_id"] = cid;
        return write_atomically(client_id_file(), json_indented(j));
    } catch (...) {
        return false;
    }
}

std::string make_uuid_v4() {
    static std::mutex m;
    static std::random_device rd;
    unsigned char b[16];
    {
        std::lock_guard<std::mutex> lk(m);
        for (int i = 0; i < 16; i += 4) {
            unsigned v = rd();
            for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char s[37];
    std::snprintf(s, sizeof s,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return s;
}

std::string get_client_id() {
    std::lock_guard<std::recursive_mutex> lk(store_mutex());
    std::string cid = load_client_id();
    if (!cid.empty()) return cid;
    cid = make_uuid_v4();
    save_client_id(cid);
    return cid;
}

std::optional<std::string> load_display_name() {
    ordered_json p = load_profile();
    auto it = p.find("display_name");
    if (it == p.end() || !it->is_string()) return std::nullopt;
    std::string name = trim(utf8_sanitize(it->get<std::string>()));
    if (name.empty()) return std::nullopt;
    return name;
}

bool update_profile(const std::function<void(ordered_json&)>& change) {
    std::lock_guard<std::recursive_mutex> lk(store_mutex());
    try {
        ordered_json p = load_profile();
        change(p);
        return save_profile(p);
    } catch (...) {
        return false;
    }
}

bool save_display_name(const std::string& name) {
    return update_profile([&](ordered_json& p) { p["display_name"] = name; });
}

bool apply_display_name_and_persist(const std::string& name) {
    std::string n = trim(utf8_sanitize(name));
    if (n.empty()) return false;
    return save_display_name(n);
}

std::optional<PreferredServer> get_preferred_server() {
    ordered_json p = load_profile();
    auto it = p.find("preferred_server");
    if (it == p.end() || !it->is_object()) return std::nullopt;
    const ordered_json& s = *it;
    auto ip = s.find("ip");
    if (ip == s.end() || !ip->is_string()) return std::nullopt;
    PreferredServer r;
    r.ip = ip->get<std::string>();
    auto port = s.find("port");
    if (port != s.end() && port->is_number_integer()) {
        long long v = port->get<long long>();
        if (v > 0 && v <= 65535) r.port = static_cast<uint16_t>(v);
    }
    auto uuid = s.find("uuid");
    if (uuid != s.end() && uuid->is_string()) r.uuid = uuid->get<std::string>();
    auto name = s.find("name");
    if (name != s.end() && name->is_string()) r.name = name->get<std::string>();
    return r;
}

bool set_preferred_server(const std::string& ip, uint16_t port, const std::string& uuid,
                          const std::string& name) {
    return update_profile([&](ordered_json& p) {
        ordered_json s = ordered_json::object();
        s["ip"] = ip;
        s["port"] = port;
        if (!uuid.empty()) s["uuid"] = uuid;
        if (!name.empty()) s["name"] = name;
        p["preferred_server"] = std::move(s);
    });
}

bool clear_preferred_server() {
    return update_profile([](ordered_json& p) { p.erase("preferred_server"); });
}

}  // namespace noru
