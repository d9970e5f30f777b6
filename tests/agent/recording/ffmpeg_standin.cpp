// A stand-in for ffmpeg in the recorder's tests (and the only ffmpeg of the Windows tests):
// it records how it was started, writes a small PCM WAV where ffmpeg would write its output,
// and stops on "q" the way ffmpeg's capture does, or ignores it.
//
// Every run appends to NORU_FFSTANDIN_LOG one line "run TAB arg TAB arg …", and "stdin q"
// when a "q" arrives on standard input; before that "pid TAB <process id>".
//   -list_devices: prints the file NORU_FFSTANDIN_LISTING to standard error, exits 1.
//   "-f <backend>" (a capture): unless the device after "-i" contains NORU_FFSTANDIN_BAD_DEVICE
//     (then it exits 1 at once, writing nothing), writes the output, then waits for "q" on
//     standard input; NORU_FFSTANDIN_IGNORE_Q=1 makes it wait for ever instead, and
//     NORU_FFSTANDIN_IGNORE_TERM=1 also ignores SIGTERM (Linux).
//   anything else (mix, conversion): writes the output and exits 0.
// The output is the last argument: NORU_FFSTANDIN_SECONDS (default 1) of silence, 16-bit
// mono 8000 Hz.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/system_info.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;

namespace {

void append_log(const std::string& line) {
    auto log = pf::env_get("NORU_FFSTANDIN_LOG");
    if (!log || log->empty()) return;
#ifdef _WIN32
    FILE* f = _wfopen(fs::u8path(*log).c_str(), L"ab");
#else
    FILE* f = std::fopen(log->c_str(), "ab");
#endif
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void write_wav(const std::string& path) {
    int seconds = 1;
    if (auto s = pf::env_get("NORU_FFSTANDIN_SECONDS")) seconds = std::atoi(s->c_str());
    const uint32_t rate = 8000;
    const uint32_t data = rate * 2 * static_cast<uint32_t>(seconds > 0 ? seconds : 0);
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);  // PCM
    le(w, 1, 2);  // mono
    le(w, rate, 4);
    le(w, rate * 2, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    w.append(data, '\0');
#ifdef _WIN32
    FILE* f = _wfopen(fs::u8path(path).c_str(), L"wb");
#else
    FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (!f) return;
    std::fwrite(w.data(), 1, w.size(), f);
    std::fclose(f);
}

bool flag(const char* name) {
    auto v = pf::env_get(name);
    return v && *v == "1";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
    append_log("pid\t" + std::to_string(GetCurrentProcessId()) + "\n");
#else
    append_log("pid\t" + std::to_string(getpid()) + "\n");
#endif
    std::string line = "run";
    for (const auto& a : args) line += "\t" + a;
    append_log(line + "\n");

    bool capture = false;
    bool listing = false;
    std::string device;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-list_devices") listing = true;
        if (args[i] == "-f") capture = true;
        if (args[i] == "-i" && i + 1 < args.size() && device.empty()) device = args[i + 1];
    }
    if (listing) {
        if (auto path = pf::env_get("NORU_FFSTANDIN_LISTING")) {
#ifdef _WIN32
            FILE* f = _wfopen(fs::u8path(*path).c_str(), L"rb");
#else
            FILE* f = std::fopen(path->c_str(), "rb");
#endif
            if (f) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stderr);
                std::fclose(f);
            }
        }
        return 1;
    }
    if (args.empty()) return 1;
    if (capture) {
        auto bad = pf::env_get("NORU_FFSTANDIN_BAD_DEVICE");
        if (bad && !bad->empty() && device.find(*bad) != std::string::npos) return 1;
    }
    write_wav(args.back());
    if (!capture) return 0;

#ifndef _WIN32
    if (flag("NORU_FFSTANDIN_IGNORE_TERM")) std::signal(SIGTERM, SIG_IGN);
#endif
    const bool ignore_q = flag("NORU_FFSTANDIN_IGNORE_Q");
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
        if (c == 'q') {
            append_log("stdin q\n");
            if (!ignore_q) return 0;
        }
    }
    if (!ignore_q) return 0;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
