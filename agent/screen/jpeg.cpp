#include "screen/jpeg.h"

#include <turbojpeg.h>

namespace noru::screen {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (buf_) tjFree(buf_);
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegEncoder::encode(const uint8_t* pixels, int width, int height, int stride,
                         PixelFormat format, std::string& out, std::string* err) {
    if (!handle_) {
        if (err) *err = "jpeg encoder unavailable";
        return false;
    }
    if (!pixels || width <= 0 || height <= 0) {
        if (err) *err = "jpeg: empty picture";
        return false;
    }
    // A buffer of the worst-case size lets TurboJPEG write without reallocating per frame.
    unsigned long need = tjBufSize(width, height, TJSAMP_420);
    if (need == static_cast<unsigned long>(-1)) {
        if (err) *err = std::string("jpeg: ") + tjGetErrorStr2(static_cast<tjhandle>(handle_));
        return false;
    }
    if (buf_size_ < need) {
        if (buf_) tjFree(buf_);
        buf_ = tjAlloc(static_cast<int>(need));
        buf_size_ = buf_ ? need : 0;
        if (!buf_) {
            if (err) *err = "jpeg: out of memory";
            return false;
        }
    }
    unsigned long size = buf_size_;
    int pf = format == PixelFormat::bgrx ? TJPF_BGRX : TJPF_RGB;
    if (tjCompress2(static_cast<tjhandle>(handle_), pixels, width, stride, height, pf, &buf_, &size,
                    TJSAMP_420, kJpegQuality, TJFLAG_NOREALLOC) != 0) {
        if (err) *err = std::string("jpeg: ") + tjGetErrorStr2(static_cast<tjhandle>(handle_));
        return false;
    }
    out.append(reinterpret_cast<const char*>(buf_), size);
    return true;
}

}  // namespace noru::screen
