#include "platform/process.h"

#include <windows.h>

#include <algorithm>

#include "win_text.h"

namespace noru::platform {

namespace {

// One argument as CommandLineToArgvW (and the C runtime) will read it back: quoted when it
// is empty or holds blanks or quotes; backslashes are doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program's own name is read by different rules (no escapes): a path cannot hold a
// quote, so plain quoting is exact.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (size_t i = 1; i < args.size(); ++i) {
        line += L' ';
        append_quoted(line, win::widen(args[i]));
    }
    return line;
}

bool is_file(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring env_w(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

std::vector<std::wstring> split(const std::wstring& s, wchar_t sep) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::wstring::npos) end = s.size();
        std::wstring p = s.substr(start, end - start);
        // PATH entries may be quoted.
        if (p.size() >= 2 && p.front() == L'"' && p.back() == L'"') p = p.substr(1, p.size() - 2);
        if (!p.empty()) parts.push_back(p);
        start = end + 1;
    }
    return parts;
}

std::vector<std::wstring> path_exts() {
    std::wstring pe = env_w(L"PATHEXT");
    if (pe.empty()) pe = L".COM;.EXE;.BAT;.CMD";
    return split(pe, L';');
}

bool has_extension(const std::wstring& name) {
    size_t slash = name.find_last_of(L"\\/:");
    size_t dot = name.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// `base` as given, then with each PATHEXT extension.
std::wstring with_exts(const std::wstring& base) {
    if (has_extension(base) && is_file(base)) return base;
    for (const auto& ext : path_exts()) {
        std::wstring cand = base + ext;
        if (is_file(cand)) return cand;
    }
    return {};
}

std::wstring full_path(const std::wstring& p) {
    DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n == 0) return p;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(p.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

std::wstring find_program(const std::wstring& name) {
    if (name.empty()) return {};
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        std::wstring hit = with_exts(name);
        return hit.empty() ? hit : full_path(hit);
    }
    // Only the search path: the current folder is not searched, so a file dropped there
    // cannot stand in for a system program.
    for (const auto& dir : split(env_w(L"PATH"), L';')) {
        std::wstring base = dir;
        if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
        std::wstring hit = with_exts(base + name);
        if (!hit.empty()) return full_path(hit);
    }
    return {};
}

bool ieq(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring env_name(const std::wstring& entry) {
    // Entries such as "=C:=C:\dir" start with '='; their name runs to the second one.
    size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

// The parent's Win32 environment with the extra variables put in (names compared without
// case, as Windows does), as a sorted, double-NUL-terminated block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& kv : extra) {
        std::wstring name = win::widen(kv.first);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) { return ieq(env_name(e), name); }),
                      entries.end());
        entries.push_back(name + L"=" + win::widen(kv.second));
    }
    std::stable_sort(
        entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
            std::wstring na = env_name(a), nb = env_name(b);
            return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                        static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
        });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    if (out.empty()) out += L'\0';
    out += L'\0';
    return out;
}

// Characters that cmd.exe reads as syntax even inside quotes; a batch file receives its
// arguments through cmd.exe, so they could change what is run.
bool unsafe_for_batch(const std::string& arg) {
    return arg.find_first_of("\"%!^&|<>()\r\n") != std::string::npos;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE x = nullptr) {
        if (h) CloseHandle(h);
        h = (x == INVALID_HANDLE_VALUE) ? nullptr : x;
    }
    HANDLE release() {
        HANDLE x = h;
        h = nullptr;
        return x;
    }
};

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

class WinProcess final : public Process {
  public:
    WinProcess(HANDLE process, DWORD pid, HANDLE in_w, HANDLE out_r, HANDLE err_r)
        : process_(process), pid_(pid), in_w_(in_w), out_r_(out_r), err_r_(err_r) {}
    ~WinProcess() override {
        close_stdin();
        if (out_r_) CloseHandle(out_r_);
        if (err_r_) CloseHandle(err_r_);
        CloseHandle(process_);
    }

    uint32_t pid() const override { return pid_; }

    bool running() override { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    bool wait_for(int timeout_ms, int* code) override {
        DWORD rc = WaitForSingleObject(process_,
                                       timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        if (rc != WAIT_OBJECT_0) return false;
        DWORD ec = 0;
        GetExitCodeProcess(process_, &ec);
        if (code) *code = static_cast<int>(ec);
        return true;
    }

    // Windows has no polite signal for another process. A program with windows is asked to
    // close them (WM_CLOSE, as the window manager would); one without windows (ffmpeg and
    // other console tools started without a console) cannot be asked anything, so it is
    // ended at once, which is also what callers that wait and then kill would reach.
    void terminate() override {
        if (!running()) return;
        if (win::close_windows_of(pid_) == 0) TerminateProcess(process_, 1);
    }

    void kill() override {
        if (running()) TerminateProcess(process_, 1);
    }

    bool write_stdin(const void* data, size_t len, std::string* err) override {
        if (!in_w_) {
            if (err) *err = "standard input is not a pipe";
            return false;
        }
        const char* p = static_cast<const char*>(data);
        while (len > 0) {
            DWORD chunk = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
            DWORD written = 0;
            if (!WriteFile(in_w_, p, chunk, &written, nullptr)) {
                win::set_err(err, "write to standard input", GetLastError());
                return false;
            }
            p += written;
            len -= written;
        }
        return true;
    }

    void close_stdin() override {
        if (in_w_) CloseHandle(in_w_);
        in_w_ = nullptr;
    }

    long read_stdout(void* buf, size_t len) override { return read_pipe(out_r_, buf, len); }
    long read_stderr(void* buf, size_t len) override { return read_pipe(err_r_, buf, len); }

    intptr_t release_stdout_pipe() override {
        if (!out_r_) return -1;
        HANDLE h = out_r_;
        out_r_ = nullptr;
        return reinterpret_cast<intptr_t>(h);
    }

  private:
    static long read_pipe(HANDLE h, void* buf, size_t len) {
        if (!h) return -1;
        if (len == 0) return 0;
        DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(h, buf, want, &got, nullptr)) {
                return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
            }
            // A zero-length write by the child is not the end of the stream.
            if (got > 0) return static_cast<long>(got);
        }
    }

    HANDLE process_;
    DWORD pid_;
    HANDLE in_w_;
    HANDLE out_r_;
    HANDLE err_r_;
};

enum class Dir { in, out };

// Opens the child's end of one standard handle (inheritable). `ours` receives our end of
// a pipe.
bool child_handle(const Stdio& s, Dir dir, DWORD std_id, Handle* child, Handle* ours,
                  std::string* err) {
    SECURITY_ATTRIBUTES sa = inheritable();
    switch (s.kind) {
        case Stdio::Kind::inherit: {
            HANDLE h = GetStdHandle(std_id);
            HANDLE dup = nullptr;
            if (h && h != INVALID_HANDLE_VALUE &&
                DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                child->reset(dup);
                return true;
            }
            // No usable handle of our own (a program without a console): the child gets NUL.
            [[fallthrough]];
        }
        case Stdio::Kind::null:
            child->reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                     nullptr));
            if (!child->h) {
                win::set_err(err, "open NUL", GetLastError());
                return false;
            }
            return true;
        case Stdio::Kind::pipe: {
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &sa, 0)) {
                win::set_err(err, "CreatePipe", GetLastError());
                return false;
            }
            if (dir == Dir::in) {
                child->reset(r);
                ours->reset(w);
            } else {
                child->reset(w);
                ours->reset(r);
            }
            SetHandleInformation(ours->h, HANDLE_FLAG_INHERIT, 0);
            return true;
        }
        case Stdio::Kind::file:
        case Stdio::Kind::append_file: {
            std::wstring path = win::widen(s.path);
            const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            if (dir == Dir::in) {
                child->reset(CreateFileW(path.c_str(), GENERIC_READ, share, &sa, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            } else if (s.kind == Stdio::Kind::file) {
                child->reset(CreateFileW(path.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            } else {
                // Append access alone: every write lands at the end, also from several writers.
                child->reset(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, share, &sa,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            if (!child->h) {
                win::set_err(err, "open " + s.path, GetLastError());
                return false;
            }
            return true;
        }
        case Stdio::Kind::from_stdout: {
            if (dir != Dir::in || !s.source) {
                if (err) *err = "from_stdout is for standard input only";
                return false;
            }
            intptr_t h = s.source->release_stdout_pipe();
            if (h == -1) {
                if (err) *err = "the source process has no standard output pipe";
                return false;
            }
            child->reset(reinterpret_cast<HANDLE>(h));
            SetHandleInformation(child->h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessOptions& opts, std::string* err) {
    if (opts.args.empty()) {
        if (err) *err = "no program given";
        return nullptr;
    }
    std::wstring program = find_program(win::widen(opts.args[0]));
    if (program.empty()) {
        if (err) *err = "program not found: " + opts.args[0];
        return nullptr;
    }
    if (!opts.windows_command_tail.empty() && opts.args.size() > 1) {
        if (err) *err = "a verbatim command line takes no separate arguments";
        return nullptr;
    }
    if (has_extension(program)) {
        std::wstring ext = program.substr(program.find_last_of(L'.'));
        if (ieq(ext, L".bat") || ieq(ext, L".cmd")) {
            for (size_t i = 1; i < opts.args.size(); ++i) {
                if (unsafe_for_batch(opts.args[i])) {
                    if (err) *err = "argument not safe for a batch file: " + opts.args[i];
                    return nullptr;
                }
            }
        }
    }

    Handle in_c, out_c, err_c, in_p, out_p, err_p;
    if (!child_handle(opts.in, Dir::in, STD_INPUT_HANDLE, &in_c, &in_p, err)) return nullptr;
    if (!child_handle(opts.out, Dir::out, STD_OUTPUT_HANDLE, &out_c, &out_p, err)) return nullptr;
    if (!opts.err_to_out &&
        !child_handle(opts.err, Dir::out, STD_ERROR_HANDLE, &err_c, &err_p, err))
        return nullptr;
    HANDLE err_handle = opts.err_to_out ? out_c.h : err_c.h;

    // Only the three standard handles reach the child, whatever else is inheritable in this
    // process at the moment (other threads may be starting children of their own).
    HANDLE list[3];
    size_t count = 0;
    for (HANDLE h : {in_c.h, out_c.h, err_handle}) {
        if (std::find(list, list + count, h) == list + count) list[count++] = h;
    }
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
        win::set_err(err, "InitializeProcThreadAttributeList", GetLastError());
        return nullptr;
    }
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        win::set_err(err, "UpdateProcThreadAttribute", GetLastError());
        return nullptr;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_c.h;
    si.StartupInfo.hStdOutput = out_c.h;
    si.StartupInfo.hStdError = err_handle;
    si.lpAttributeList = attrs;

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    flags |= opts.show_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW;
    if (opts.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;

    std::wstring line = command_line(program, opts.args);
    if (!opts.windows_command_tail.empty()) line += L" " + win::widen(opts.windows_command_tail);
    std::wstring env = environment_block(opts.extra_env);
    std::wstring cwd = win::widen(opts.working_dir);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
        win::set_err(err, "CreateProcess " + opts.args[0], GetLastError());
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return std::make_unique<WinProcess>(pi.hProcess, pi.dwProcessId, in_p.release(),
                                        out_p.release(), err_p.release());
}

std::string find_in_path(const std::string& name) {
    return win::narrow(find_program(win::widen(name)));
}

bool run_capture_with(ProcessOptions o, std::string* out, int* code, int timeout_ms,
                      std::string* err) {
    if (o.in.kind == Stdio::Kind::inherit) o.in = Stdio::null();
    o.out = Stdio::pipe();
    auto p = Process::start(o, err);
    if (!p) return false;
    Handle pipe(reinterpret_cast<HANDLE>(p->release_stdout_pipe()));
    const ULONGLONG end =
        GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    auto left = [&]() -> DWORD {
        if (timeout_ms < 0) return INFINITE;
        ULONGLONG now = GetTickCount64();
        return now >= end ? 0 : static_cast<DWORD>(end - now);
    };
    // One deadline for reading and waiting. The pipe is only read when it holds data, so
    // that a grandchild keeping it open cannot hold this call past the deadline.
    std::string data;
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(pipe.h, nullptr, 0, nullptr, &avail, nullptr)) break;  // end
        if (avail > 0) {
            DWORD got = 0;
            if (!ReadFile(pipe.h, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr))
                break;
            data.append(buf, got);
            continue;
        }
        if (left() == 0) {
            timed_out = true;
            break;
        }
        Sleep(5);
    }
    if (!timed_out && !p->wait_for(static_cast<int>(left() == INFINITE ? -1 : left()), code))
        timed_out = true;
    if (timed_out) {
        p->kill();
        p->wait_for(5000);
        if (err) *err = "timed out: " + o.args[0];
    }
    if (out) *out = std::move(data);
    return !timed_out;
}

bool start_detached(const std::vector<std::string>& args, bool quiet, std::string* err) {
    ProcessOptions o;
    o.args = args;
    o.in = Stdio::null();
    if (quiet) {
        o.out = Stdio::null();
        o.err = Stdio::null();
    }
    // Nothing to reap on Windows: closing our handle leaves the program running on its own.
    return Process::start(o, err) != nullptr;
}

}  // namespace noru::platform
