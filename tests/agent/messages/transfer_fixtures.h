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
#include <openssl/evp.h>

#include "platform/file.h"
#include "platform/system_info.h"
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

// SHA-256 in lower-case hex, of bytes or of a whole file read in pieces.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < n; ++i) {
            s += digits[md[i] >> 4];
            s += digits[md[i] & 0xF];
        }
        return s;
    }

  private:
    EVP_MD_CTX* ctx_;
};

inline std::string sha256_hex(const std::string& data) {
    Sha256 h;
    h.add(data.data(), data.size());
    return h.hex();
}

inline std::string sha256_file(const std::string& path) {
    Sha256 h;
    platform::InFile f = platform::InFile::open(path);
    std::string buf(1 << 20, '\0');
    long n;
    while ((n = f.read(&buf[0], buf.size())) > 0) h.add(buf.data(), static_cast<size_t>(n));
    return h.hex();
}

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
