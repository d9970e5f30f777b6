#include "platform/process_table.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../common_detail.h"

namespace noru::platform {

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_nul(const std::string& data) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        out.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string user_of_uid(uid_t uid) {
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
        return res->pw_name;
    return std::to_string(uid);
}

// A pid_t that names exactly one process: 0 and values that turn negative would address a
// process group (or every process) in kill().
bool valid_pid(uint32_t pid) {
    return pid > 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

struct Stat {
    std::string comm;
    char state = '?';
    uint32_t ppid = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
bool read_stat(uint32_t pid, Stat* st) {
    std::string s = read_whole("/proc/" + std::to_string(pid) + "/stat");
    size_t open = s.find('(');
    size_t close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    st->comm = s.substr(open + 1, close - open - 1);
    std::istringstream rest(s.substr(close + 1));
    long ppid = 0;
    rest >> st->state >> ppid;
    st->ppid = ppid > 0 ? static_cast<uint32_t>(ppid) : 0;
    return true;
}

bool fill(uint32_t pid, unsigned fields, ProcessInfo* info) {
    Stat st;
    if (!read_stat(pid, &st)) return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    info->pid = pid;
    info->ppid = st.ppid;
    info->name = st.comm;
    info->session = 0;
    if (fields & pf_path) {
        char buf[PATH_MAX];
        ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0) {
            std::string p(buf, static_cast<size_t>(n));
            const std::string deleted = " (deleted)";
            if (p.size() > deleted.size() &&
                p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
                p.resize(p.size() - deleted.size());
            info->path = p;
        }
    }
    if (fields & pf_user) {
        std::istringstream status(read_whole(dir + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream f(line.substr(4));
                long real_uid = -1;
                if (f >> real_uid && real_uid >= 0)
                    info->user = user_of_uid(static_cast<uid_t>(real_uid));
                break;
            }
        }
    }
    if (fields & pf_cmdline) {
        info->argv = split_nul(read_whole(dir + "/cmdline"));
        info->cmdline.clear();
        for (size_t i = 0; i < info->argv.size(); ++i) {
            if (i) info->cmdline += ' ';
            info->cmdline += info->argv[i];
        }
    }
    if (fields & pf_env) {
        for (const auto& entry : split_nul(read_whole(dir + "/environ"))) {
            size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            info->env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    return true;
}

bool send_signal(uint32_t pid, int sig) {
    return valid_pid(pid) && ::kill(static_cast<pid_t>(pid), sig) == 0;
}

// The kernel keeps this many bytes of a command name.
constexpr size_t kCommMax = 15;

std::string file_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A command name of kCommMax bytes may be the start of a longer one: the program's file name
// decides, as started (argv[0]) or as it is on disk; without either, only a name that fits.
bool comm_names(const ProcessInfo& p, const std::string& wanted) {
    const std::string stem = detail::image_stem(wanted);
    if (p.name.size() < kCommMax || stem.size() < kCommMax)
        return image_name_matches(p.name, wanted);
    if (detail::image_stem(p.name) != stem.substr(0, kCommMax)) return false;
    auto full = process_info(p.pid, pf_path | pf_cmdline);
    if (!full) return false;
    const std::string argv0 = full->argv.empty() ? std::string() : file_name(full->argv[0]);
    const std::string exe = file_name(full->path);
    if (argv0.empty() && exe.empty()) return stem.size() == kCommMax;
    return image_name_matches(argv0, wanted) || image_name_matches(exe, wanted);
}

}  // namespace

namespace detail {

std::vector<uint32_t> sweep_targets(const std::vector<std::string>& names) {
    std::vector<uint32_t> out;
    const uint32_t self = current_pid();
    for (const auto& p : list_processes(pf_basic)) {
        if (p.pid == self) continue;
        for (const auto& n : names) {
            // A zombie has ended already; only its parent can clear its entry.
            if (comm_names(p, n) && process_alive(p.pid)) {
                out.push_back(p.pid);
                break;
            }
        }
    }
    return out;
}

}  // namespace detail

std::vector<ProcessInfo> list_processes(unsigned fields) {
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0 || pid > INT_MAX) continue;
        ProcessInfo info;
        // A process may end between readdir and the reads: it is simply left out.
        if (fill(static_cast<uint32_t>(pid), fields, &info)) out.push_back(std::move(info));
    }
    ::closedir(d);
    return out;
}

std::optional<ProcessInfo> process_info(uint32_t pid, unsigned fields) {
    if (!valid_pid(pid)) return std::nullopt;
    ProcessInfo info;
    if (!fill(pid, fields, &info)) return std::nullopt;
    return info;
}

uint32_t current_pid() {
    return static_cast<uint32_t>(::getpid());
}

bool terminate_process(uint32_t pid) {
    return send_signal(pid, SIGTERM);
}
bool kill_process(uint32_t pid) {
    return send_signal(pid, SIGKILL);
}

bool process_alive(uint32_t pid) {
    if (!valid_pid(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; only its entry waits for the parent.
    Stat st;
    return read_stat(pid, &st) && st.state != 'Z' && st.state != 'X';
}

bool wait_process_gone(uint32_t pid, int timeout_ms) {
    if (!process_alive(pid)) return true;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    // A pidfd turns readable when the process ends (also when it stays a zombie).
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    int nap = 1;
    bool gone = false;
    for (;;) {
        if (!process_alive(pid)) {
            gone = true;
            break;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) break;
            wait = static_cast<int>(left);
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) {
                gone = true;
                break;
            }
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(wait < 0 ? nap : std::min(nap, wait)));
            nap = std::min(nap * 2, 50);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return gone;
}

}  // namespace noru::platform
