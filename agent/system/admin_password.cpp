#include "system/admin_password.h"

#include <sodium.h>

#include "core/log.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core/text.h"

namespace noru {

namespace {

constexpr const char* kHashKey = "admin_pass_hash";
constexpr const char* kClearKey = "admin_pass";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool is_hash_text(const std::string& s) {
    return starts_with(s, "$argon2");
}

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A string member that is not empty, or nothing.
std::string text_member(const ordered_json& profile, const char* key) {
    auto it = profile.find(key);
    if (it == profile.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool matches_default(const std::string& typed) {
    auto d = deployment_setting("admin_password");
    if (!d || trim(*d).empty()) {
        out("[admin] Chưa có mật khẩu quản trị mặc định (admin_password trong " +
            settings_file_path() + ")");
        return false;
    }
    return is_hash_text(*d) ? AdminPassword::matches_hash(typed, trim(*d)) : same_text(typed, *d);
}

}  // namespace

std::string AdminPassword::hash(const std::string& password) {
    if (!sodium_ready()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool AdminPassword::matches_hash(const std::string& password, const std::string& hash) {
    if (!sodium_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool AdminPassword::verify(const std::string& typed) {
    const ordered_json profile = load_profile();
    const std::string stored = text_member(profile, kHashKey);
    if (!stored.empty()) return matches_hash(typed, stored);
    const std::string clear = trim(text_member(profile, kClearKey));
    if (clear.empty()) return matches_default(typed);
    if (!same_text(typed, clear)) return false;
    // The earlier installation's clear password: from now on only its hash is kept.
    const std::string h = hash(typed);
    if (!h.empty()) {
        update_profile([&h](ordered_json& p) {
            p[kHashKey] = h;
            p.erase(kClearKey);
        });
    }
    return true;
}

bool AdminPassword::change(const std::string& password) {
    const std::string p = trim(password);
    std::string h;
    if (!p.empty()) {
        h = hash(p);
        if (h.empty()) return false;
    }
    return update_profile([&h](ordered_json& profile) {
        profile.erase(kClearKey);
        if (h.empty())
            profile.erase(kHashKey);
        else
            profile[kHashKey] = h;
    });
}

}  // namespace noru
