#include "platform/image_codec.h"

#include <windows.h>
#include <wincodec.h>

#include <limits>

namespace noru::platform {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

}  // namespace

std::optional<RgbaImage> decode_image(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    // The worker threads that fetch pictures have no apartment of their own yet.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool uninit = SUCCEEDED(init);
    std::optional<RgbaImage> result;
    {
        Com<IWICImagingFactory> factory;
        Com<IWICStream> stream;
        Com<IWICBitmapDecoder> decoder;
        Com<IWICBitmapFrameDecode> frame;
        Com<IWICFormatConverter> conv;
        UINT w = 0, h = 0;
        auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
        if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(factory.out()))) &&
            SUCCEEDED(factory->CreateStream(stream.out())) &&
            SUCCEEDED(stream->InitializeFromMemory(data, static_cast<DWORD>(bytes.size()))) &&
            SUCCEEDED(factory->CreateDecoderFromStream(
                stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) &&
            SUCCEEDED(decoder->GetFrame(0, frame.out())) && SUCCEEDED(frame->GetSize(&w, &h)) &&
            w > 0 && h > 0 && int64_t(w) * h <= kMaxDecodedPixels &&
            SUCCEEDED(factory->CreateFormatConverter(conv.out())) &&
            SUCCEEDED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom))) {
            RgbaImage img;
            img.width = static_cast<int>(w);
            img.height = static_cast<int>(h);
            img.pixels.resize(size_t(w) * h * 4);
            if (SUCCEEDED(conv->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.pixels.size()),
                                           img.pixels.data())))
                result = std::move(img);
        }
    }
    if (uninit) CoUninitialize();
    return result;
}

}  // namespace noru::platform
