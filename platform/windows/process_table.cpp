#include "platform/process_table.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "../common_detail.h"
#include "win_text.h"

namespace noru::platform {

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The parts of the documented-as-internal structures that are read from another process
// (64-bit layout; this code is built for x86_64 only).
struct BasicInformation {
    LONG_PTR ExitStatus;
    PVOID PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG_PTR BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};
struct RemoteUnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    ULONG pad;
    ULONGLONG Buffer;
};
static_assert(sizeof(void*) == 8, "the PEB offsets below are those of 64-bit Windows");
constexpr size_t kPebProcessParameters = 0x20;
constexpr size_t kParamsCommandLine = 0x70;
constexpr size_t kParamsEnvironment = 0x80;
constexpr size_t kParamsEnvironmentSize = 0x3f0;

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

NtQueryInformationProcessFn nt_query() {
    static NtQueryInformationProcessFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(reinterpret_cast<void*>(
                           GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
    }();
    return fn;
}

template <typename T>
bool read_remote(HANDLE h, ULONGLONG addr, T* out) {
    SIZE_T got = 0;
    return ReadProcessMemory(h, reinterpret_cast<LPCVOID>(addr), out, sizeof(T), &got) &&
           got == sizeof(T);
}

// Address of the target's RTL_USER_PROCESS_PARAMETERS, or 0.
ULONGLONG remote_params(HANDLE h) {
    auto fn = nt_query();
    if (!fn) return 0;
    BOOL wow = FALSE;
    // A 32-bit process keeps its own 32-bit copy of the block; it is not read here.
    if (IsWow64Process(h, &wow) && wow) return 0;
    BasicInformation pbi{};
    ULONG len = 0;
    if (fn(h, 0 /* ProcessBasicInformation */, &pbi, sizeof pbi, &len) != 0 || !pbi.PebBaseAddress)
        return 0;
    ULONGLONG params = 0;
    if (!read_remote(h, reinterpret_cast<ULONGLONG>(pbi.PebBaseAddress) + kPebProcessParameters,
                     &params))
        return 0;
    return params;
}

std::wstring remote_command_line(HANDLE h, ULONGLONG params) {
    RemoteUnicodeString us{};
    if (!read_remote(h, params + kParamsCommandLine, &us) || us.Length == 0 || !us.Buffer)
        return {};
    std::wstring s(us.Length / sizeof(wchar_t), L'\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(h, reinterpret_cast<LPCVOID>(us.Buffer), s.data(), us.Length, &got))
        return {};
    s.resize(got / sizeof(wchar_t));
    return s;
}

// The environment block: as long as EnvironmentSize says, or, where that is not kept, up to
// the double NUL within the memory region that holds it.
std::wstring remote_environment(HANDLE h, ULONGLONG params) {
    ULONGLONG env = 0;
    if (!read_remote(h, params + kParamsEnvironment, &env) || !env) return {};
    ULONGLONG size = 0;
    read_remote(h, params + kParamsEnvironmentSize, &size);
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQueryEx(h, reinterpret_cast<LPCVOID>(env), &mbi, sizeof mbi) == 0) return {};
    ULONGLONG region_end = reinterpret_cast<ULONGLONG>(mbi.BaseAddress) + mbi.RegionSize;
    if (size == 0 || size > region_end - env) size = region_end - env;
    constexpr ULONGLONG kMax = 4u << 20;
    if (size > kMax) size = kMax;
    std::wstring block(static_cast<size_t>(size / sizeof(wchar_t)), L'\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(h, reinterpret_cast<LPCVOID>(env), block.data(),
                           block.size() * sizeof(wchar_t), &got))
        return {};
    block.resize(got / sizeof(wchar_t));
    size_t end = block.find(std::wstring(L"\0\0", 2));
    if (end != std::wstring::npos) block.resize(end + 1);
    return block;
}

std::map<std::string, std::string> parse_environment(const std::wstring& block) {
    std::map<std::string, std::string> env;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find(L'\0', pos);
        if (end == std::wstring::npos) end = block.size();
        std::wstring entry = block.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) break;
        // "=C:=C:\dir" entries keep their leading '=' in the name.
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        env[win::narrow(entry.substr(0, eq))] = win::narrow(entry.substr(eq + 1));
    }
    return env;
}

std::string image_path(HANDLE h) {
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h, 0, buf.data(), &size)) return {};
    buf.resize(size);
    return win::narrow(buf);
}

std::string account_of(HANDLE h) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(h, TOKEN_QUERY, &token)) return {};
    Handle tok(token);
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    if (len == 0) return {};
    std::vector<unsigned char> buf(len);
    if (!GetTokenInformation(token, TokenUser, buf.data(), len, &len)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    wchar_t name[256], domain[256];
    DWORD nlen = 256, dlen = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nlen, domain, &dlen, &use)) return {};
    std::string out = win::narrow(domain, dlen);
    if (!out.empty()) out += "\\";
    return out + win::narrow(name, nlen);
}

std::vector<std::string> split_command_line(const std::wstring& line) {
    std::vector<std::string> argv;
    if (line.empty()) return argv;
    int n = 0;
    LPWSTR* parts = CommandLineToArgvW(line.c_str(), &n);
    if (!parts) return argv;
    for (int i = 0; i < n; ++i) argv.push_back(win::narrow(parts[i], wcslen(parts[i])));
    LocalFree(parts);
    return argv;
}

void fill(ProcessInfo& info, unsigned fields) {
    if (fields & pf_session) {
        DWORD sid = 0;
        info.session =
            ProcessIdToSessionId(info.pid, &sid) ? static_cast<unsigned>(sid) : kNoSession;
    }
    if (!(fields & (pf_path | pf_user | pf_cmdline | pf_env))) return;
    DWORD access = PROCESS_QUERY_LIMITED_INFORMATION;
    if (fields & (pf_cmdline | pf_env)) access |= PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    Handle h(OpenProcess(access, FALSE, info.pid));
    // Without the right to read its memory a process may still tell its path and user.
    if (!h.h && access != PROCESS_QUERY_LIMITED_INFORMATION)
        h.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid);
    if (!h.h) return;
    if (fields & pf_path) info.path = image_path(h.h);
    if (fields & pf_user) info.user = account_of(h.h);
    if (fields & (pf_cmdline | pf_env)) {
        ULONGLONG params = remote_params(h.h);
        if (params) {
            if (fields & pf_cmdline) {
                std::wstring line = remote_command_line(h.h, params);
                info.cmdline = win::narrow(line);
                info.argv = split_command_line(line);
            }
            if (fields & pf_env) info.env = parse_environment(remote_environment(h.h, params));
        }
    }
}

template <typename F>
void for_each_entry(F&& f) {
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.h) return;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.h, &e); ok; ok = Process32NextW(snap.h, &e)) {
        if (!f(e)) break;
    }
}

ProcessInfo from_entry(const PROCESSENTRY32W& e) {
    ProcessInfo info;
    info.pid = e.th32ProcessID;
    info.ppid = e.th32ParentProcessID;
    info.name = win::narrow(e.szExeFile, wcslen(e.szExeFile));
    return info;
}

// When the process was created (FILETIME ticks), or 0 when that cannot be read.
ULONGLONG created_at(uint32_t pid) {
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h.h || !GetProcessTimes(h.h, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

namespace detail {

std::vector<uint32_t> sweep_targets(const std::vector<std::string>& names) {
    const uint32_t self = current_pid();
    const std::vector<ProcessInfo> all = list_processes(pf_basic);
    std::vector<uint32_t> out;
    std::unordered_set<uint32_t> taken;
    for (const auto& p : all) {
        if (p.pid == self || p.pid == 0) continue;
        for (const auto& n : names) {
            if (image_name_matches(p.name, n)) {
                out.push_back(p.pid);
                taken.insert(p.pid);
                break;
            }
        }
    }
    // Their tree, as taskkill /T finds it. A parent id stays in the table after its process
    // ended and may since name a newer process, so a child only counts when it was created
    // after the parent; one whose times cannot be read could not be ended either. The console
    // host that the system gives a console program is left to end with its console, and so
    // is a process whose name is not in the table yet: one being created, as that very console
    // host often is (a child created right now may be missed, as one created later would be).
    std::unordered_map<uint32_t, ULONGLONG> created;
    auto created_of = [&](uint32_t pid) {
        auto it = created.find(pid);
        if (it == created.end()) it = created.emplace(pid, created_at(pid)).first;
        return it->second;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t parent = out[i];
        for (const auto& p : all) {
            if (p.ppid != parent || p.pid == self || p.pid == 0 || taken.count(p.pid) ||
                p.name.empty() || image_name_matches(p.name, "conhost"))
                continue;
            const ULONGLONG child_time = created_of(p.pid);
            const ULONGLONG parent_time = created_of(parent);
            if (child_time == 0 || parent_time == 0 || child_time < parent_time) continue;
            out.push_back(p.pid);
            taken.insert(p.pid);
        }
    }
    return out;
}

}  // namespace detail

std::vector<ProcessInfo> list_processes(unsigned fields) {
    std::vector<ProcessInfo> out;
    for_each_entry([&](const PROCESSENTRY32W& e) {
        out.push_back(from_entry(e));
        return true;
    });
    for (auto& info : out) fill(info, fields);
    return out;
}

std::optional<ProcessInfo> process_info(uint32_t pid, unsigned fields) {
    std::optional<ProcessInfo> found;
    for_each_entry([&](const PROCESSENTRY32W& e) {
        if (e.th32ProcessID != pid) return true;
        found = from_entry(e);
        return false;
    });
    if (found) fill(*found, fields);
    return found;
}

uint32_t current_pid() {
    return GetCurrentProcessId();
}

// As for a child of our own: its windows are asked to close; a process without windows
// cannot be asked, so it is ended.
bool terminate_process(uint32_t pid) {
    Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h.h) return false;
    if (WaitForSingleObject(h.h, 0) != WAIT_TIMEOUT) return false;
    if (win::close_windows_of(pid) > 0) return true;
    return TerminateProcess(h.h, 1) != 0;
}

bool kill_process(uint32_t pid) {
    Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h.h) return false;
    if (WaitForSingleObject(h.h, 0) != WAIT_TIMEOUT) return false;
    return TerminateProcess(h.h, 1) != 0;
}

bool process_alive(uint32_t pid) {
    Handle h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h.h) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
    return WaitForSingleObject(h.h, 0) == WAIT_TIMEOUT;
}

bool wait_process_gone(uint32_t pid, int timeout_ms) {
    Handle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (h.h) {
        DWORD t = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
        return WaitForSingleObject(h.h, t) == WAIT_OBJECT_0;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (process_alive(pid)) {
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace noru::platform
