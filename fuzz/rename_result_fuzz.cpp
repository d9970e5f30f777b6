// The rename's result file (written by the elevated script, read back as JSON with or without a
// byte-order mark): any bytes give an answer or "not yet", never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/computer_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto r = noru::platform::parse_rename_result(bytes);
    // A document the reader takes without a byte-order mark stays taken with one in front.
    const bool marked = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (r && !marked && !noru::platform::parse_rename_result("\xEF\xBB\xBF" + bytes)) std::abort();
    // The hosts edit keeps every line that is no 127.0.1.1 entry as it was.
    const std::string hosts = noru::platform::hosts_with_name(bytes, "PC-01");
    if (bytes.find("127.0.1.1") == std::string::npos && hosts != bytes) std::abort();
    return 0;
}
