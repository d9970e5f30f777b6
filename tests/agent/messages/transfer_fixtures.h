#pragma once
// Shared by the transfer tests: folder listings, ids no other test uses, captured output,
// and a private system temporary folder (so TRANSFER_DIR is the test's own).

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/system_info.h"
#include "sha256.h"
#include "support/test_util.h"

namespace noru::test {

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    platform::list_dir(folder, &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Transfer ids are remembered for the life of the process: each test takes fresh ones.
inline std::string unique_id(const std::string& stem) {
    static std::atomic<int> n{0};
    return stem + "-" + std::to_string(++n);
}

// Standard output (noru::out) while the object lives.
class CaptureStdout {
  public:
    CaptureStdout() { testing::internal::CaptureStdout(); }
    ~CaptureStdout() {
        if (active_) testing::internal::GetCapturedStdout();
    }
    std::string text() {
        active_ = false;
        return testing::internal::GetCapturedStdout();
    }

  private:
    bool active_ = true;
};

// The simulator's checksum (checked against the standard's test vectors in its own tests).
using sim::sha256_file;
using sim::sha256_hex;

// The system's temporary folder (TMPDIR, TMP, TEMP) points into a fresh folder while the
// object lives; transfer_dir() is then <it>/NORU/transfer_files.
class ScopedTempFolder {
  public:
    ScopedTempFolder() {
        for (const char* var : {"TMPDIR", "TMP", "TEMP"}) {
            saved_[var] = platform::env_get(var);
            platform::env_set(var, dir_.path());
        }
    }
    ~ScopedTempFolder() {
        for (const auto& [var, val] : saved_) {
            if (val)
                platform::env_set(var, *val);
            else
                platform::env_unset(var);
        }
    }
    const std::string& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace noru::test
