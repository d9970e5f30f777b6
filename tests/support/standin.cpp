#include "support/standin.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;

namespace noru::test {

namespace {

#ifdef _WIN32
const char kExe[] = ".exe";
const char kPathSep = ';';
#else
const char kExe[] = "";
const char kPathSep = ':';
#endif

std::string unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('\t', start);
        parts.push_back(
            unescaped(line.substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The variable suffix the stand-in reads for a name (standin_tool.cpp).
std::string var_suffix(const std::string& name) {
    std::string s;
    for (char c : name)
        s += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                 : '_';
    return s;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && fs::equivalent(fs::u8path(a), fs::u8path(b), ec);
}

}  // namespace

StandIns::StandIns(const std::vector<std::string>& names) : names_(names) {
    const fs::path tool =
        fs::u8path(bin_dir()) / fs::u8path(std::string("noru_standin_tool") + kExe);
    if (!fs::exists(tool)) throw std::runtime_error("stand-in tool missing: " + tool.u8string());
    for (const auto& n : names) {
        const fs::path target = fs::u8path(dir_.path()) / fs::u8path(n + kExe);
        // A copy, not a link: Windows names a running image after its own file.
        fs::copy_file(tool, target, fs::copy_options::overwrite_existing);
    }
    auto old_path = pf::env_get("PATH");
    saved_["PATH"] = old_path;
    pf::env_set("PATH", dir_.path() + kPathSep + old_path.value_or(""));
    set_env("NORU_STANDIN_LOG", dir_.file("runs.log"));
}

StandIns::~StandIns() {
    for (const auto& [var, val] : saved_) {
        if (val)
            pf::env_set(var, *val);
        else
            pf::env_unset(var);
    }
}

bool StandIns::shadowing(std::string* why) const {
    for (const auto& n : names_) {
        const std::string found = pf::find_in_path(n);
        if (!same_file(found, path(n))) {
            if (why) *why = n + " resolves to '" + found + "'";
            return false;
        }
    }
    return true;
}

std::string StandIns::path(const std::string& name) const {
    return dir_.file(name + kExe);
}

void StandIns::set_env(const std::string& var, const std::optional<std::string>& value) {
    if (!saved_.count(var)) saved_[var] = pf::env_get(var);
    if (value)
        pf::env_set(var, *value);
    else
        pf::env_unset(var);
}

void StandIns::exit_code(const std::string& name, int code) {
    set_env("NORU_STANDIN_EXIT_" + var_suffix(name), std::to_string(code));
}

void StandIns::delay(const std::string& name, int ms) {
    set_env("NORU_STANDIN_DELAY_MS_" + var_suffix(name), std::to_string(ms));
}

void StandIns::prints(const std::string& name, const std::string& out, const std::string& err) {
    set_env("NORU_STANDIN_OUT_" + var_suffix(name), out);
    set_env("NORU_STANDIN_ERR_" + var_suffix(name), err);
}

void StandIns::show_env(const std::string& vars) {
    set_env("NORU_STANDIN_SHOW_ENV", vars);
}

std::vector<StandInRun> StandIns::runs() const {
    std::vector<StandInRun> out;
    std::istringstream in(read_file(dir_.file("runs.log")));
    std::string line;
    while (std::getline(in, line)) {
        auto parts = split_tabs(line);
        const std::string& head = parts[0];
        const size_t colon = head.find(':');
        if (colon == std::string::npos) {
            StandInRun r;
            r.name = head;
            r.args.assign(parts.begin() + 1, parts.end());
            out.push_back(r);
        } else if (!out.empty() && parts.size() > 1) {
            if (head.compare(colon, std::string::npos, ":raw") == 0) out.back().raw = parts[1];
            if (head.compare(colon, std::string::npos, ":env") == 0) {
                const size_t eq = parts[1].find('=');
                out.back().env[parts[1].substr(0, eq)] =
                    eq == std::string::npos ? "" : parts[1].substr(eq + 1);
            }
        }
    }
    return out;
}

std::vector<StandInRun> StandIns::runs_of(const std::string& name) const {
    std::vector<StandInRun> out;
    for (auto& r : runs())
        if (r.name == name) out.push_back(r);
    return out;
}

std::vector<StandInRun> StandIns::wait_runs(size_t count, int timeout_ms) const {
    wait_until([&] { return runs().size() >= count; }, std::chrono::milliseconds(timeout_ms));
    return runs();
}

void StandIns::clear_runs() {
    std::error_code ec;
    fs::remove(fs::u8path(dir_.file("runs.log")), ec);
}

testing::AssertionResult StandIns::ran_once(const std::string& name,
                                            const std::vector<std::string>& args,
                                            int timeout_ms) const {
    auto list = wait_runs(1, timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    list = runs();
    auto fail = testing::AssertionFailure();
    if (list.size() != 1) return fail << list.size() << " runs recorded";
    if (list[0].name != name) return fail << "ran " << list[0].name << ", not " << name;
    if (list[0].args != args) {
        fail << name << " got";
        for (const auto& a : list[0].args) fail << " [" << a << "]";
        return fail;
    }
    return testing::AssertionSuccess();
}

}  // namespace noru::test
