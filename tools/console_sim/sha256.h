#pragma once
// SHA-256 (FIPS 180-4) of a byte stream, so that the simulator and the tests can tell that a
// received file is the file that was sent. Plain C++, the same on every system.

#include <cstddef>
#include <cstdint>
#include <string>

namespace noru::sim {

class Sha256 {
  public:
    Sha256();
    void add(const void* data, size_t len);
    // The digest in lower-case hex; the object is spent afterwards.
    std::string hex();

  private:
    void block(const unsigned char* p);

    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string sha256_hex(const std::string& data);
// Of a whole file read in pieces; empty when it cannot be read.
std::string sha256_file(const std::string& path);

}  // namespace noru::sim
