#pragma once
// A real JPEG of a given size, for the parts that read picture sizes.

#include <string>
#include <vector>

#include <turbojpeg.h>

namespace noru::test {

inline std::string make_jpeg(int w, int h) {
    std::vector<unsigned char> rgb(static_cast<size_t>(w * h * 3), 128);
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 70, 0);
    std::string s = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(t);
    return s;
}

}  // namespace noru::test
