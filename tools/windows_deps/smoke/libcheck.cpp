// The non-Qt libraries of the Windows build, each used for real: a TurboJPEG round trip,
// PortAudio's host APIs and devices, an Argon2 password hash, an HTTP GET with libcurl from
// a loopback server (URL and expected body as arguments), and an ordered JSON document.
// Prints one line per check and exits 1 if any check fails.
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <portaudio.h>
#include <sodium.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

void turbojpeg() {
    const int w = 64, h = 48;
    std::vector<unsigned char> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(y * w + x) * 3];
            p[0] = static_cast<unsigned char>(x * 4);
            p[1] = static_cast<unsigned char>(y * 5);
            p[2] = 128;
        }
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool compressed = enc && tjCompress2(enc, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size,
                                               TJSAMP_420, 90, TJFLAG_FASTDCT) == 0;
    check(compressed && size > 100, "TurboJPEG compress " + std::to_string(size) + " bytes");
    tjhandle dec = tjInitDecompress();
    int dw = 0, dh = 0, sub = 0, cs = 0;
    std::vector<unsigned char> back(w * h * 3);
    const bool decoded = compressed && dec &&
                         tjDecompressHeader3(dec, jpeg, size, &dw, &dh, &sub, &cs) == 0 &&
                         tjDecompress2(dec, jpeg, size, back.data(), w, 0, h, TJPF_RGB, 0) == 0;
    long maxDiff = 0;
    for (size_t i = 0; decoded && i < rgb.size(); ++i)
        maxDiff = std::max(maxDiff, std::labs(long(rgb[i]) - long(back[i])));
    check(decoded && dw == w && dh == h && maxDiff < 24,
          "TurboJPEG decompress " + std::to_string(dw) + "x" + std::to_string(dh) +
              ", largest difference " + std::to_string(maxDiff));
    tjFree(jpeg);
    tjDestroy(enc);
    tjDestroy(dec);
}

void portaudio() {
    const PaError err = Pa_Initialize();
    check(err == paNoError, std::string("Pa_Initialize: ") + Pa_GetErrorText(err));
    if (err != paNoError) return;
    std::printf("PortAudio %s\n", Pa_GetVersionText());
    bool mme = false, wasapi = false;
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        std::printf("  host API %s: %d devices\n", api->name, api->deviceCount);
        mme = mme || api->type == paMME;
        wasapi = wasapi || api->type == paWASAPI;
    }
    check(mme && wasapi, "PortAudio has the MME and WASAPI host APIs");
    const PaDeviceIndex count = Pa_GetDeviceCount();
    std::printf("PortAudio devices: %d\n", count);
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        std::printf("  %s (in %d, out %d)\n", d->name, d->maxInputChannels, d->maxOutputChannels);
    }
    check(count >= 0, "Pa_GetDeviceCount");
    Pa_Terminate();
}

void sodium() {
    check(sodium_init() >= 0, "sodium_init");
    char hash[crypto_pwhash_STRBYTES];
    const std::string pw = "correct horse battery staple";
    const bool hashed =
        crypto_pwhash_str(hash, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
    check(hashed && std::string(hash).rfind("$argon2id$", 0) == 0,
          std::string("crypto_pwhash_str ") + (hashed ? hash : "(failed)"));
    check(hashed && crypto_pwhash_str_verify(hash, pw.data(), pw.size()) == 0,
          "crypto_pwhash_str_verify accepts the password");
    check(hashed && crypto_pwhash_str_verify(hash, "wrong", 5) != 0,
          "crypto_pwhash_str_verify refuses another password");
}

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void curl(const char* url, const char* expected) {
    check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
    std::printf("curl: %s\n", curl_version());
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool https = false;
    for (const char* const* p = info->protocols; *p; ++p)
        https = https || std::string(*p) == "https";
    check(https && info->ssl_version && std::string(info->ssl_version).find("Schannel") == 0,
          std::string("libcurl speaks https through ") +
              (info->ssl_version ? info->ssl_version : "nothing"));
    if (!url) return;
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    check(rc == CURLE_OK && status == 200 && body == expected,
          std::string("GET ") + url + ": " + curl_easy_strerror(rc) + ", HTTP " +
              std::to_string(status) + ", body \"" + body + "\"");
    curl_easy_cleanup(h);
    curl_global_cleanup();
}

void json() {
    nlohmann::ordered_json j;
    j["z"] = 1;
    j["a"] = "Kết nối";
    const std::string text = j.dump();
    check(text == "{\"z\":1,\"a\":\"Kết nối\"}" && nlohmann::json::parse(text)["z"] == 1,
          "nlohmann ordered_json " + text);
}

}  // namespace

int main(int argc, char** argv) {
    turbojpeg();
    portaudio();
    sodium();
    curl(argc > 2 ? argv[1] : nullptr, argc > 2 ? argv[2] : "");
    json();
    std::printf("%d failed\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
