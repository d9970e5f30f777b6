// Asks a running mpv one question through its JSON IPC named pipe, as a client that stays
// connected for the answer (the agent's own sends are write-and-close):
//   noru_mpv_ask <pipe> <command as a JSON array>
// prints mpv's whole answer line ({"data": ..., "error": ..., "request_id": 1}) and exits 0
// when one came, 1 when the pipe could not be opened, 2 on no answer within 5 s.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring widen(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: noru_mpv_ask <pipe> <json command array>\n");
        return 64;
    }
    const std::wstring name = widen(argv[1]);
    HANDLE h = INVALID_HANDLE_VALUE;
    // mpv makes the next pipe instance only after a client took the last one.
    for (int i = 0; i < 40 && h == INVALID_HANDLE_VALUE; ++i) {
        h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(name.c_str(), 50);
            else
                Sleep(50);
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    const std::string msg = std::string("{\"command\": ") + argv[2] + ", \"request_id\": 1}\n";
    DWORD n = 0;
    if (!WriteFile(h, msg.data(), static_cast<DWORD>(msg.size()), &n, nullptr)) {
        std::fprintf(stderr, "write failed: error %lu\n", GetLastError());
        CloseHandle(h);
        return 1;
    }
    // Events may come before the answer; the answer is the line with our request id.
    std::string got;
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (GetTickCount64() < deadline) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) break;
        if (avail == 0) {
            Sleep(20);
            continue;
        }
        char buf[4096];
        if (!ReadFile(h, buf, sizeof buf < avail ? sizeof buf : avail, &n, nullptr)) break;
        got.append(buf, n);
        size_t nl;
        while ((nl = got.find('\n')) != std::string::npos) {
            const std::string line = got.substr(0, nl);
            got.erase(0, nl + 1);
            if (line.find("\"request_id\":1,") != std::string::npos ||
                line.find("\"request_id\":1}") != std::string::npos) {
                std::printf("%s\n", line.c_str());
                CloseHandle(h);
                return 0;
            }
        }
    }
    CloseHandle(h);
    std::fprintf(stderr, "no answer from %s\n", argv[1]);
    return 2;
}
