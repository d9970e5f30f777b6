// screen_capture (windows): GDI BitBlt of the primary screen into a top-down 32-bit DIB
// section, whose bits the caller reads in place.
#include "platform/screen_capture.h"

#include <windows.h>

#include "win_text.h"

namespace noru::platform {

namespace {
bool fail(std::string* err, const std::string& why) {
    if (err) *err = std::string(kScreenGrabFailed) + ": " + why;
    return false;
}
}  // namespace

struct ScreenCapturer::Impl {
    HDC screen_dc = nullptr;
    HDC mem_dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old_bitmap = nullptr;
    void* bits = nullptr;
    int w = 0, h = 0;

    ~Impl() { release(); }

    void release() {
        if (mem_dc) {
            if (old_bitmap) SelectObject(mem_dc, old_bitmap);
            DeleteDC(mem_dc);
        }
        if (bitmap) DeleteObject(bitmap);
        if (screen_dc) ReleaseDC(nullptr, screen_dc);
        screen_dc = mem_dc = nullptr;
        bitmap = nullptr;
        old_bitmap = nullptr;
        bits = nullptr;
        w = h = 0;
    }

    // The primary monitor is the one at the origin; SM_CX/CYSCREEN give its size.
    static bool size(int* cw, int* ch, std::string* err) {
        *cw = GetSystemMetrics(SM_CXSCREEN);
        *ch = GetSystemMetrics(SM_CYSCREEN);
        if (*cw <= 0 || *ch <= 0) return fail(err, "the screen has no size");
        return true;
    }

    bool ensure(int cw, int ch, std::string* err) {
        if (bitmap && cw == w && ch == h) return true;
        release();
        screen_dc = GetDC(nullptr);
        if (!screen_dc) return fail(err, "GetDC failed");
        mem_dc = CreateCompatibleDC(screen_dc);
        if (!mem_dc) {
            DWORD e = GetLastError();
            release();
            return fail(err, "CreateCompatibleDC failed: " + win::error_text(e));
        }
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = cw;
        bi.bmiHeader.biHeight = -ch;  // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(screen_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) {
            DWORD e = GetLastError();
            release();
            return fail(err, "CreateDIBSection failed: " + win::error_text(e));
        }
        old_bitmap = SelectObject(mem_dc, bitmap);
        w = cw;
        h = ch;
        return true;
    }

    bool capture(ScreenImage& out, std::string* err) {
        int cw = 0, ch = 0;
        if (!size(&cw, &ch, err) || !ensure(cw, ch, err)) return false;
        // CAPTUREBLT takes layered windows too, as the student sees them.
        if (!BitBlt(mem_dc, 0, 0, w, h, screen_dc, 0, 0, SRCCOPY | CAPTUREBLT)) {
            DWORD e = GetLastError();
            release();  // e.g. a desktop switch: start afresh next time
            return fail(err, "BitBlt failed: " + win::error_text(e));
        }
        GdiFlush();
        out.width = w;
        out.height = h;
        out.stride = w * 4;
        out.data = static_cast<const uint8_t*>(bits);
        return true;
    }
};

ScreenCapturer::ScreenCapturer() : impl_(std::make_unique<Impl>()) {}
ScreenCapturer::~ScreenCapturer() = default;

bool ScreenCapturer::primary_size(int* width, int* height, std::string* err) {
    int cw = 0, ch = 0;
    if (!Impl::size(&cw, &ch, err)) return false;
    if (width) *width = cw;
    if (height) *height = ch;
    return true;
}

bool ScreenCapturer::capture(ScreenImage& out, std::string* err) {
    return impl_->capture(out, err);
}

const char* ScreenCapturer::method() const {
    return "gdi";
}

}  // namespace noru::platform
