#pragma once
// The administrator password behind the change-server and uninstall buttons.
//
// The current password is, in this order: the one whose hash is the profile's
// admin_pass_hash; else the profile's trimmed admin_pass (written in clear by earlier
// installations); else the deployment's default, the key admin_password of the settings file
// (core/settings.h), given in clear or, so that no clear secret needs to ship, as a hash made
// the same way (a text starting "$argon2"). Hashes are libsodium's crypto_pwhash_str:
// Argon2id with its salt and parameters in the same text.

#include <string>

namespace noru {

class AdminPassword {
  public:
    // Whether `typed` (as typed, not trimmed) is the current password. A clear admin_pass that
    // matches is replaced by its hash at once (a failed write leaves it as it was).
    static bool verify(const std::string& typed);
    // Makes the trimmed `password` the administrator's own: its hash as admin_pass_hash and no
    // admin_pass. A password that trims to nothing removes both, so that the default applies
    // again. False when the profile could not be written (nothing changed then).
    static bool change(const std::string& password);
    // A new hash of `password` (a new salt each time); empty on failure.
    static std::string hash(const std::string& password);
    // Whether `hash` is a hash of `password`.
    static bool matches_hash(const std::string& password, const std::string& hash);
};

}  // namespace noru
