// Windows-only helper program for the platform tests: shows what a child really received
// (its UTF-16 command line, its console, its handles), which the portable helper cannot.
//
//   args                  each argument after the program's name, as CommandLineToArgvW
//                         reads it, in hex UTF-8, one per line
//   console               "window" when the process has a console window, else "none"
//   guard MUTEX           take the single-instance guard, print "<state> <last error>", then
//                         hold it until a line (or the end) arrives on standard input
//   write-handle N        write "leak" to the handle with value N; print "1" if that worked
//   window TITLE          show a top-level window and run its message loop; ends with code 7
//                         once the window is closed
//   stubborn-window TITLE the same window, but it refuses to close (WM_CLOSE is ignored)
//   on-term FILE SIG      install the termination handler (it writes "handled" to FILE),
//                         then raise SIG ("SIGINT", "SIGTERM" or "SIGBREAK"); ends with 9
//                         if the process outlives the signal
//   sleep MS              pause
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/session.h"
#include "platform/signals.h"

namespace pf = noru::platform;

namespace {

void put(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

std::string hex_utf8(const wchar_t* w) {
    std::string s;
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
        s.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
        s.resize(static_cast<size_t>(n - 1));
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string g_term_file;
void on_term() {
    if (FILE* f = std::fopen(g_term_file.c_str(), "wb")) {
        std::fputs("handled", f);
        std::fclose(f);
    }
}

bool g_refuse_close = false;

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE && g_refuse_close) return 0;
    if (msg == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int run_window(const std::string& title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NoruTestWindow";
    RegisterClassW(&wc);
    std::wstring wtitle(title.begin(), title.end());
    HWND w = CreateWindowExW(0, wc.lpszClassName, wtitle.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200,
                             100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) {
        put("no window\n");
        return 8;
    }
    ShowWindow(w, SW_SHOW);
    put("shown\n");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<pf::SingleInstance> guard;
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        auto arg = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(90);
            return argv[++i];
        };
        if (op == "args") {
            int n = 0;
            LPWSTR* parts = CommandLineToArgvW(GetCommandLineW(), &n);
            for (int k = 2; k < n; ++k) put(hex_utf8(parts[k]) + "\n");
            LocalFree(parts);
            return 0;  // the rest of the line is data, not operations
        } else if (op == "console") {
            put(GetConsoleWindow() ? "window\n" : "none\n");
        } else if (op == "guard") {
            guard = pf::SingleInstance::acquire(arg(), "");
            const char* state = guard->state() == pf::SingleInstance::State::primary ? "primary"
                                : guard->state() == pf::SingleInstance::State::already_running
                                    ? "already_running"
                                    : "unguarded";
            put(std::string(state) + " " + std::to_string(guard->native_error()) + "\n");
            std::string line;
            std::getline(std::cin, line);
        } else if (op == "write-handle") {
            auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(arg())));
            DWORD written = 0;
            BOOL ok = WriteFile(h, "leak", 4, &written, nullptr);
            put(ok ? "1\n" : "0\n");
        } else if (op == "window") {
            return run_window(arg());
        } else if (op == "stubborn-window") {
            g_refuse_close = true;
            return run_window(arg());
        } else if (op == "on-term") {
            g_term_file = arg();
            const std::string sig = arg();
            pf::on_termination_request(on_term);
            std::raise(sig == "SIGINT" ? SIGINT : sig == "SIGBREAK" ? SIGBREAK : SIGTERM);
            return 9;
        } else if (op == "sleep") {
            Sleep(static_cast<DWORD>(std::stoul(arg())));
        } else {
            return 91;
        }
    }
    return 0;
}
