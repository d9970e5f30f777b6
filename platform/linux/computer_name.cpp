#include "platform/computer_name.h"

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace noru::platform {

namespace {

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Rewritten in place, and only when the text changes: the file keeps its owner, mode and
// identity, and an unchanged file is not touched at all.
void update_hosts(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    const std::string before = text.str();
    const std::string after = hosts_with_name(before, name);
    if (after == before) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << after;
}

}  // namespace

RenameOutcome rename_computer_system(const std::string& name, bool /*reboot*/,
                                     const RenameOptions& opts) {
    if (!valid_computer_name(name)) return {false, "invalid computer name: '" + name + "'"};
    ProcessOptions p;
    p.args = {opts.hostnamectl, "set-hostname", name};
    p.err_to_out = true;
    std::string output, err;
    int code = -1;
    if (!run_capture_with(p, &output, &code, 60000, &err))
        return {false, "hostnamectl lỗi: " + err};
    if (code != 0) {
        const std::string why = trimmed(output);
        return {false,
                "hostnamectl lỗi: " + (why.empty() ? "exit status " + std::to_string(code) : why)};
    }
    update_hosts(opts.hosts_file, name);
    return {true, {}};
}

bool is_domain_joined(const RenameOptions&) {
    return false;
}

RenameOutcome run_powershell_elevated_and_wait(const std::string&, const std::string&, int,
                                               const RenameOptions&) {
    return {false, "Windows only"};
}

}  // namespace noru::platform
