// A stand-in for the system programs that power off, restart, lock or rename the computer
// (systemctl, shutdown, hostnamectl, loginctl, powershell, wmic, …): copied or linked under
// such a name into a folder first on the search path, it records how it was started and does
// nothing else, so that no test ever reaches the real one.
//
// Every run appends to the file named by NORU_STANDIN_LOG one line
//     <name> TAB <argument> TAB <argument> …
// (name: the file name it runs under, lower case, without ".exe"; a tab, line break or
// backslash in an argument written as \t, \n, \\), on Windows followed by
//     <name>:raw TAB <the whole command line as the system handed it over>
// and, for each variable named in NORU_STANDIN_SHOW_ENV (comma-separated),
//     <name>:env TAB <variable>=<value or <unset>>.
// Then it writes NORU_STANDIN_OUT_<NAME> to standard output and NORU_STANDIN_ERR_<NAME> to
// standard error (NAME: the name in capitals, other characters as "_") and ends with
// NORU_STANDIN_EXIT_<NAME> (default 0), after NORU_STANDIN_DELAY_MS_<NAME> milliseconds (a
// slow system program).
//
// Playing the elevated rename script: when NORU_STANDIN_RESULT is set and the command line
// holds "-LiteralPath '<file>'", it writes that text (hex pairs after "hex:" for raw bytes)
// to <file> after NORU_STANDIN_RESULT_DELAY_MS milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/system_info.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;

namespace {

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string var_suffix(const std::string& name) {
    std::string s;
    for (char c : name) {
        if (c >= 'a' && c <= 'z')
            s += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            s += c;
        else
            s += '_';
    }
    return s;
}

std::string raw_command_line() {
#ifdef _WIN32
    const wchar_t* w = GetCommandLineW();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
#else
    return {};
#endif
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The single-quoted PowerShell text after `key`, with doubled quotes undone.
std::string quoted_after(const std::string& line, const std::string& key) {
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        if (line[i] == '\'') {
            if (i + 1 < line.size() && line[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            return out;
        }
        out += line[i];
    }
    return {};
}

void put(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = fs::u8path(argv[0]).filename().u8string();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);

    auto log = pf::env_get("NORU_STANDIN_LOG");
    if (!log || log->empty()) return 3;
    std::string record = name;
    std::string all_args;
    for (int i = 1; i < argc; ++i) {
        record += "\t" + escaped(argv[i]);
        all_args += std::string(" ") + argv[i];
    }
    record += "\n";
    const std::string raw = raw_command_line();
    if (!raw.empty()) record += name + ":raw\t" + escaped(raw) + "\n";
    if (auto show = pf::env_get("NORU_STANDIN_SHOW_ENV")) {
        size_t start = 0;
        while (start <= show->size()) {
            size_t end = show->find(',', start);
            if (end == std::string::npos) end = show->size();
            const std::string var = show->substr(start, end - start);
            if (!var.empty()) {
                auto v = pf::env_get(var);
                record += name + ":env\t" + var + "=" + escaped(v ? *v : "<unset>") + "\n";
            }
            start = end + 1;
        }
    }
    if (FILE* f = std::fopen(log->c_str(), "ab")) {
        put(f, record);
        std::fclose(f);
    }

    const std::string suffix = var_suffix(name);
    if (auto o = pf::env_get("NORU_STANDIN_OUT_" + suffix)) put(stdout, *o);
    if (auto e = pf::env_get("NORU_STANDIN_ERR_" + suffix)) put(stderr, *e);

    if (auto result = pf::env_get("NORU_STANDIN_RESULT")) {
        const std::string file = quoted_after(raw.empty() ? all_args : raw, "-LiteralPath '");
        if (!file.empty()) {
            int delay = 0;
            if (auto d = pf::env_get("NORU_STANDIN_RESULT_DELAY_MS")) delay = std::atoi(d->c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const std::string bytes =
                result->rfind("hex:", 0) == 0 ? from_hex(result->substr(4)) : *result;
            std::error_code ec;
            fs::create_directories(fs::u8path(file).parent_path(), ec);
            FILE* f = nullptr;
#ifdef _WIN32
            f = _wfopen(fs::u8path(file).c_str(), L"wb");
#else
            f = std::fopen(file.c_str(), "wb");
#endif
            if (f) {
                put(f, bytes);
                std::fclose(f);
            }
        }
    }

    if (auto d = pf::env_get("NORU_STANDIN_DELAY_MS_" + suffix))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(d->c_str())));
    if (auto code = pf::env_get("NORU_STANDIN_EXIT_" + suffix)) return std::atoi(code->c_str());
    return 0;
}
