// A stand-in for mpv in the tests of the media player (also a Windows program under Wine):
// it serves the IPC endpoint named by --input-ipc-server= and appends every message it gets,
// one per line as it came, to the file named by NORU_MPV_STANDIN_LOG; its arguments go
// there first, as "argv" and one tab before each. Without an endpoint it shows a top-level
// window titled as --title= says (Windows; elsewhere it only waits), unless
// NORU_MPV_STANDIN_PIDS names a file: it then appends "<pid>\t<title>" there and shows none
// (a player whose window never comes). It runs until it is killed, or, with
// NORU_MPV_STANDIN_EXIT set, ends at once with status 2.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/local_ipc.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace {

void append(const std::string& path, const std::string& line) {
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string log = noru::platform::env_get("NORU_MPV_STANDIN_LOG").value_or("");
    std::string endpoint, title, args = "argv";
    const std::string opt = "--input-ipc-server=", title_opt = "--title=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        args += "\t" + a;
        if (a.rfind(opt, 0) == 0) endpoint = a.substr(opt.size());
        if (a.rfind(title_opt, 0) == 0) title = a.substr(title_opt.size());
    }
    // As mpv does with media it cannot open: it ends at once.
    if (noru::platform::env_get("NORU_MPV_STANDIN_EXIT")) return 2;
    const std::string marker = noru::platform::env_get("NORU_MEDIA").value_or("<unset>");
    if (!log.empty()) append(log, args + "\nenv\tNORU_MEDIA=" + marker + "\n");
    if (endpoint.empty()) {
        if (auto pids = noru::platform::env_get("NORU_MPV_STANDIN_PIDS")) {
            append(*pids, std::to_string(noru::platform::current_pid()) + "\t" + title + "\n");
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
#ifdef _WIN32
        const std::wstring wtitle(title.begin(), title.end());  // ASCII titles only
        CreateWindowExW(0, L"STATIC", wtitle.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320,
                        240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        for (MSG m;;) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            Sleep(20);
        }
#else
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
    }
    auto server = noru::platform::LocalIpcServer::listen(endpoint);
    if (!server) return 3;
    for (;;) {
        std::string msg;
        // Readiness checks open and close without a word; only messages are recorded.
        if (server->next_message(&msg, -1) && !msg.empty() && !log.empty()) append(log, msg);
    }
}
