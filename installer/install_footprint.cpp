#include "install_footprint.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/system_info.h"

namespace noru::installer {

namespace {

const char* const rule_protocols[] = {"TCP", "UDP"};

// A program path of the firewall list in this system's separators.
std::string native(const std::string& rel) {
    std::string out = rel;
    if (!platform::is_windows) std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

}  // namespace

const std::vector<std::string>& firewall_programs() {
    static const std::vector<std::string> list = {"Norudesk.exe", "ffmpeg\\bin\\ffmpeg.exe",
                                                  "ffmpeg\\bin\\ffplay.exe", "mpv\\mpv.exe"};
    return list;
}

std::string firewall_rule_name(const std::string& program, const std::string& protocol) {
    return std::string(PRODUCT_NAME) + " - " + program + " (" + protocol + ")";
}

std::vector<std::vector<std::string>> firewall_commands(const std::string& dest, bool add) {
    std::vector<std::vector<std::string>> out;
    for (const auto& rel : firewall_programs()) {
        const std::string path = platform::path_join(dest, native(rel));
        if (add && !is_file(path)) continue;
        for (const char* proto : rule_protocols) {
            const std::string name = "name=" + firewall_rule_name(rel, proto);
            if (!add) {
                out.push_back({"advfirewall", "firewall", "delete", "rule", name});
                continue;
            }
            out.push_back({"advfirewall", "firewall", "add", "rule", name, "dir=in", "action=allow",
                           "program=" + path, std::string("protocol=") + proto,
                           "profile=domain,private", "enable=yes"});
        }
    }
    return out;
}

std::string netsh_command_tail(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += ' ';
        const size_t eq = a.find('=');
        if (eq != std::string::npos && a.find(' ') != std::string::npos)
            out += a.substr(0, eq + 1) + '"' + a.substr(eq + 1) + '"';
        else
            out += a;
    }
    return out;
}

std::string staging_dir(const std::string& dest) {
    return dest + "_Staging";
}
std::string retired_dir(const std::string& dest) {
    return dest + "_Old";
}

}  // namespace noru::installer
