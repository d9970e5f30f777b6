// The system's image codec: WIC on Windows (under Wine, its windowscodecs), nothing on Linux.
#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include "platform/system_info.h"

namespace pf = noru::platform;

namespace {

void le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A bottom-up 24-bit BMP of `w` x `h` claimed pixels holding `rows` (BGR, each row padded).
std::string bmp(int32_t w, int32_t h, const std::string& rows) {
    std::string s = "BM";
    le(s, 54 + uint32_t(rows.size()), 4);
    le(s, 0, 4);
    le(s, 54, 4);
    le(s, 40, 4);
    le(s, uint32_t(w), 4);
    le(s, uint32_t(h), 4);
    le(s, 1, 2);
    le(s, 24, 2);
    le(s, 0, 4);
    le(s, uint32_t(rows.size()), 4);
    le(s, 2835, 4);
    le(s, 2835, 4);
    le(s, 0, 4);
    le(s, 0, 4);
    return s + rows;
}

}  // namespace

TEST(ImageCodec, DecodesIntoRgbaOnWindowsAndNothingElsewhere) {
    // Two pixels: red, then green (BGR order, the row padded to 4 bytes).
    const std::string two = bmp(2, 1, std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8));
    const auto img = pf::decode_image(two);
    if (!pf::is_windows) {
        // Linux has no codec of the system's: the application's readers are all there is.
        EXPECT_FALSE(img);
        return;
    }
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 1);
    const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(img->pixels, want);
}

TEST(ImageCodec, RefusesWhatItCannotReadAndPicturesTooLarge) {
    EXPECT_FALSE(pf::decode_image(""));
    EXPECT_FALSE(pf::decode_image("not a picture at all"));
    // A few bytes that claim 40000 x 40000 pixels: never allocated.
    EXPECT_FALSE(pf::decode_image(bmp(40000, 40000, std::string(16, '\0'))));
}
