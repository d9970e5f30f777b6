#pragma once
// The system's own image codec, for pictures the application's readers cannot decode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noru::platform {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 8-bit R, G, B, A per pixel, rows from the top, no padding
};

// Pictures of more pixels than this are refused (a small file can claim a huge picture).
inline constexpr int64_t kMaxDecodedPixels = int64_t(64) << 20;

// The first frame of `bytes` decoded by the system's codec (WIC on Windows) into RGBA; nothing
// when it cannot be read or is too large. Linux has no codec of the system's beside the
// application's own readers: nothing there. Callable from any thread.
std::optional<RgbaImage> decode_image(const std::string& bytes);

}  // namespace noru::platform
