#pragma once
// The system's process table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace noru::platform {

struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    std::string name;     // image name with extension on Windows ("ffplay.exe"), comm elsewhere
    std::string path;     // full path of the executable, when it can be read
    std::string user;     // account name ("DOMAIN\\user" on Windows, login name elsewhere)
    std::string cmdline;  // as one line
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // filled only when asked for
    unsigned session = 0;  // kNoSession when it was asked for and could not be read
};

// A session id no desktop session has (-1): a process whose session cannot be read is never
// taken for one of the agent's session (0 included).
inline constexpr unsigned kNoSession = 0xFFFFFFFFu;

enum ProcessFields : unsigned {
    pf_basic = 0,  // pid, ppid, name
    pf_path = 1u << 0,
    pf_user = 1u << 1,
    pf_cmdline = 1u << 2,
    pf_env = 1u << 3,
    pf_session = 1u << 4,
    pf_all = 0x1f,
};

// Every process the caller can see; fields that cannot be read stay empty.
std::vector<ProcessInfo> list_processes(unsigned fields = pf_basic);
std::optional<ProcessInfo> process_info(uint32_t pid, unsigned fields = pf_all);
uint32_t current_pid();

// By id; false when it could not be signalled (gone, or no right).
bool terminate_process(uint32_t pid);
bool kill_process(uint32_t pid);
bool process_alive(uint32_t pid);
// True when the process is gone within timeout_ms.
bool wait_process_gone(uint32_t pid, int timeout_ms);

// Whether a process's image name is `wanted`: the same letters regardless of ASCII case, each
// side taken without one trailing ".exe" ("FFplay.EXE", "ffplay.exe" and "ffplay" are one
// name). An empty name matches nothing.
bool image_name_matches(const std::string& image, const std::string& wanted);

// Ends every process of any user and session (as far as the caller has the right) whose
// image name matches one of `names` (image_name_matches), never the calling process: all are
// asked to end (terminate_process), and those still there wait_ms later are killed.
// Windows: the processes they started, and what those started, end with them, as with
// taskkill /T (found through the table's parent ids, no taskkill is run). Linux: the image
// name is the command name, which the kernel cuts to 15 bytes; where it may have been cut the
// file name of the program (argv[0] or the executable) decides. Returns how many it ended.
// Processes listed in `spare` are left running (with what they started).
int end_processes_by_image_name(const std::vector<std::string>& names, int wait_ms,
                                const std::vector<uint32_t>& spare = {});

}  // namespace noru::platform
