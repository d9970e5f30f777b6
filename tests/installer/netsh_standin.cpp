// Stands in for netsh.exe in the installer's Windows test: appends the command line it got,
// after its own name and exactly as written, to "<its path>.calls", and exits with 0.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int main() {
    std::wstring line = GetCommandLineW();
    // Skip the program's name, quoted or not, and the blank after it.
    size_t at = 0;
    if (!line.empty() && line[0] == L'"') {
        at = line.find(L'"', 1);
        at = at == std::wstring::npos ? line.size() : at + 1;
    } else {
        at = line.find(L' ');
        if (at == std::wstring::npos) at = line.size();
    }
    const std::wstring tail = line.substr(at);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const int n = WideCharToMultiByte(CP_UTF8, 0, tail.c_str(), static_cast<int>(tail.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, tail.c_str(), static_cast<int>(tail.size()), utf8.data(), n,
                        nullptr, nullptr);
    std::ofstream(std::filesystem::path(std::wstring(self) + L".calls"),
                  std::ios::binary | std::ios::app)
        << utf8 << "\n";
    return 0;
}
