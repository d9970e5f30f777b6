#include "platform/image_codec.h"

namespace noru::platform {

std::optional<RgbaImage> decode_image(const std::string&) {
    // The application's readers (Qt's, on the system's libraries) are all there is.
    return std::nullopt;
}

}  // namespace noru::platform
