// The installer's steps for a lab: stopping the running product, the staged copy and its
// swap, the firewall rules, the uninstall entry, the uninstall and unattended runs.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "install_job.h"
#include "platform/file_security.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "platform/system_info.h"

#ifndef NORU_VERSION
#define NORU_VERSION "0"
#endif

namespace noru::installer {

namespace fs = std::filesystem;

namespace {

void note(const InstallEvents& ev, const std::string& line) {
    if (ev.log) ev.log(line);
}

std::string join(const std::string& a, const std::string& b) {
    return platform::path_join(a, b);
}

bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::u8path(p), ec);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(p), ec);
}

std::string read_all(const std::string& p) {
    std::ifstream f(fs::u8path(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void remove_tree_or_throw(const std::string& p) {
    std::error_code ec;
    fs::remove_all(fs::u8path(p), ec);
    if (ec) throw std::runtime_error(p + ": " + ec.message());
}

void rename_or_throw(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(fs::u8path(from), fs::u8path(to), ec);
    if (ec) throw std::runtime_error(from + " -> " + to + ": " + ec.message());
}

// Files of the earlier installation that the payload does not bring (a school's additions)
// come along, as a copy over the old folder would have left them.
void carry_extra_files(const std::string& old_dir, const std::string& staging) {
    const fs::path root = fs::u8path(old_dir);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        const fs::path rel = it->path().lexically_relative(root);
        if (rel == fs::u8path(std::string(SETTINGS_FILE) + ".new")) continue;
        const fs::path out = fs::u8path(staging) / rel;
        if (fs::exists(out, e2)) continue;
        platform::make_dirs(out.parent_path().u8string());
        std::string err;
        if (!platform::copy_file_keep_times(it->path().u8string(), out.u8string(), &err))
            throw std::runtime_error(err);
    }
    if (ec) throw std::runtime_error(old_dir + ": " + ec.message());
}

}  // namespace

std::vector<std::string> product_image_names() {
    if (platform::is_windows) return {"Norustart.exe", "Norudesk.exe"};
    return {"Norustart", "Norudesk"};
}

int stop_running_product(const InstallSetup& s, const InstallEvents& ev) {
    auto end = s.end_processes ? s.end_processes : [](const std::vector<std::string>& names) {
        return platform::end_processes_by_image_name(names, 3000);
    };
    int total = 0;
    // One name at a time: a watchdog still running would start the agent again.
    for (const auto& name : product_image_names()) {
        const int n = end({name});
        note(ev, "Ended " + std::to_string(n) + " " + name);
        total += n;
    }
    return total;
}

bool keep_edited_settings(const std::string& old_dir, const std::string& staging) {
    const std::string old_file = join(old_dir, SETTINGS_FILE);
    const std::string new_file = join(staging, SETTINGS_FILE);
    if (!is_file(old_file)) return false;
    const std::string fresh = is_file(new_file) ? read_all(new_file) : std::string();
    const std::string kept = read_all(old_file);
    std::string err;
    if (!platform::copy_file_keep_times(old_file, new_file, &err)) throw std::runtime_error(err);
    if (fresh.empty() || fresh == kept) return false;
    std::ofstream f(fs::u8path(new_file + ".new"), std::ios::binary | std::ios::trunc);
    f << fresh;
    f.close();
    if (!f) throw std::runtime_error(new_file + ".new: cannot be written");
    return true;
}

void stage_and_swap(const InstallSetup& s, const InstallEvents& ev) {
    const std::string staging = staging_dir(s.dest_dir), retired = retired_dir(s.dest_dir);
    // What an interrupted run left behind.
    remove_tree_or_throw(staging);
    if (exists(retired)) {
        std::error_code ec;
        fs::remove_all(fs::u8path(retired), ec);  // a file still held there does not matter
    }
    copy_with_progress(payload_dir(s.carried_dir), staging,
                       [&](uint64_t copied, uint64_t total, const std::string& text) {
                           const int pct = progress_percent(copied, total);
                           if (ev.progress)
                               ev.progress(pct, text + " (" + std::to_string(pct) + "%)");
                       });
    const std::string inst =
        s.installer_exe.empty() ? platform::executable_path() : s.installer_exe;
    if (is_file(inst)) {
        std::string err;
        if (!platform::copy_file_keep_times(inst, join(staging, INSTALLER_EXE), &err))
            throw std::runtime_error(err);
    }
    const bool upgrade = exists(s.dest_dir);
    if (upgrade) {
        carry_extra_files(s.dest_dir, staging);
        if (keep_edited_settings(s.dest_dir, staging))
            note(ev, std::string("Kept the edited ") + SETTINGS_FILE + "; the new default is " +
                         SETTINGS_FILE + ".new");
    }
    std::string err;
    if (!platform::protect_install_folder(staging, &err))
        throw std::runtime_error("cannot protect " + staging + ": " + err);
    note(ev, "Protected " + staging);
    if (upgrade) rename_or_throw(s.dest_dir, retired);
    try {
        rename_or_throw(staging, s.dest_dir);
    } catch (...) {
        if (upgrade) {
            std::error_code ec;
            fs::rename(fs::u8path(retired), fs::u8path(s.dest_dir), ec);
        }
        throw;
    }
    note(ev, "Installed into " + s.dest_dir);
    if (upgrade) {
        std::error_code ec;
        fs::remove_all(fs::u8path(retired), ec);
        if (ec) note(ev, "Could not remove " + retired + ": " + ec.message());
    }
}

void apply_firewall(const InstallSetup& s, const InstallEvents& ev, bool add) {
    std::string tool = s.netsh;
    if (tool == "-") return;
    if (tool.empty()) {
        if (!platform::is_windows) return;  // no Windows firewall here
        const auto windir = platform::env_get("SystemRoot");
        tool = join(join(windir && !windir->empty() ? *windir : "C:\\Windows", "System32"),
                    "netsh.exe");
    }
    // Every rule is deleted first, so that a reinstall never doubles one.
    auto commands = firewall_commands(s.dest_dir, false);
    if (add)
        for (auto& c : firewall_commands(s.dest_dir, true)) commands.push_back(std::move(c));
    for (const auto& args : commands) {
        platform::ProcessOptions o;
        o.args = {tool};
        // netsh reads its own command line: values with blanks go in double quotes.
        if (platform::is_windows)
            o.windows_command_tail = netsh_command_tail(args);
        else
            o.args.insert(o.args.end(), args.begin(), args.end());
        std::string out, err;
        int code = -1;
        const bool ran = platform::run_capture_with(o, &out, &code, 30000, &err);
        const bool adding = args[2] == "add";
        note(ev, "netsh" + netsh_command_tail(args) + " -> " +
                     (ran ? "exit " + std::to_string(code) : "not run: " + err));
        // A rule that is not there to delete is no fault; a rule that cannot be added is.
        if (adding && (!ran || code != 0))
            throw std::runtime_error("firewall rule not added: " + args[4].substr(5) +
                                     (ran ? " (exit " + std::to_string(code) + ")" : ": " + err));
    }
}

void write_uninstall_entry(const InstallSetup& s, const InstallEvents& ev) {
    if (!platform::is_windows || !s.register_uninstall) return;
    using platform::RegHive;
    const std::string inst = "\"" + join(s.dest_dir, INSTALLER_EXE) + "\"";
    const std::pair<const char*, std::string> values[] = {
        {"DisplayName", PRODUCT_NAME},
        {"DisplayVersion", NORU_VERSION},
        {"Publisher", PUBLISHER},
        {"InstallLocation", s.dest_dir},
        {"DisplayIcon", join(s.dest_dir, "Norudesk.exe")},
        {"UninstallString", inst + " /uninstall"},
        {"QuietUninstallString", inst + " /quiet /uninstall"},
    };
    for (const auto& [name, value] : values) {
        auto r = platform::reg_set_string(RegHive::local_machine, UNINSTALL_KEY, name, value, true,
                                          true);
        if (!r.ok)
            throw std::runtime_error(std::string("uninstall entry ") + name + ": " + r.error);
    }
    for (const char* name : {"NoModify", "NoRepair"}) {
        auto r =
            platform::reg_set_dword(RegHive::local_machine, UNINSTALL_KEY, name, 1, true, true);
        if (!r.ok)
            throw std::runtime_error(std::string("uninstall entry ") + name + ": " + r.error);
    }
    note(ev, std::string("Registered HKLM\\") + UNINSTALL_KEY);
}

void remove_uninstall_entry(const InstallEvents& ev) {
    if (!platform::is_windows) return;
    auto r = platform::reg_delete_tree(platform::RegHive::local_machine, UNINSTALL_KEY, true);
    note(ev, std::string("Removed HKLM\\") + UNINSTALL_KEY +
                 (r.ok ? std::string() : std::string(": ") + r.error));
}

InstallOutcome run_uninstall(const InstallSetup& s, const InstallEvents& ev) {
    try {
        stop_running_product(s, ev);
        apply_firewall(s, ev, false);
        using platform::ShellFolder;
        for (auto [folder, name] : {std::pair{ShellFolder::common_startup, STARTUP_BATCH},
                                    std::pair{ShellFolder::startup, STARTUP_BATCH},
                                    std::pair{ShellFolder::common_desktop, SHORTCUT_NAME},
                                    std::pair{ShellFolder::desktop, SHORTCUT_NAME}}) {
            const std::string dir = s.shell_folder(folder);
            if (dir.empty()) continue;
            const std::string p = join(dir, name);
            std::error_code ec;
            if (fs::remove(fs::u8path(p), ec)) note(ev, "Removed " + p);
        }
        if (s.register_uninstall) remove_uninstall_entry(ev);
        for (const auto& d : {s.dest_dir, staging_dir(s.dest_dir), retired_dir(s.dest_dir)}) {
            if (!exists(d)) continue;
            std::error_code ec;
            fs::remove_all(fs::u8path(d), ec);
            if (!ec) {
                note(ev, "Removed " + d);
                continue;
            }
            // Run from the installation itself (its Apps & Features entry): the rest of the
            // folder goes once this program has ended.
            const fs::path self = fs::u8path(platform::executable_path()).parent_path();
            std::error_code e2;
            std::string err;
            if (d == s.dest_dir && fs::equivalent(self, fs::u8path(d), e2) &&
                remove_folder_after_exit(d, &err)) {
                note(ev, "Removing " + d + " once this program has ended");
                continue;
            }
            throw std::runtime_error(d + ": " + ec.message() + (err.empty() ? "" : "; " + err));
        }
        return {true, "Uninstall completed successfully."};
    } catch (const std::exception& e) {
        return {false, std::string("Error: ") + e.what()};
    }
}

bool remove_folder_after_exit(const std::string& folder, std::string* err) {
    if (!platform::is_windows) {
        if (err) *err = "not needed here";
        return false;
    }
    // The folder is this program's fixed install folder (no outside text reaches the script).
    const std::string script = join(
        platform::temp_dir(), "noru_remove_" + std::to_string(platform::current_pid()) + ".cmd");
    {
        std::ofstream f(fs::u8path(script), std::ios::binary | std::ios::trunc);
        f << "@echo off\r\n"
             "setlocal DisableDelayedExpansion\r\n"
             "cd /d C:\\\r\n"
             "for /L %%i in (1,1,30) do (\r\n"
             "  if not exist \""
          << folder
          << "\" goto gone\r\n"
             "  ping -n 2 127.0.0.1 >nul\r\n"
             "  rmdir /S /Q \""
          << folder
          << "\" >nul 2>&1\r\n"
             ")\r\n"
             ":gone\r\n"
             "del \"%~f0\" >nul 2>&1\r\n";
        f.close();
        if (!f) {
            if (err) *err = script + ": cannot be written";
            return false;
        }
    }
    const auto windir = platform::env_get("SystemRoot");
    const std::string cmd =
        join(join(windir && !windir->empty() ? *windir : "C:\\Windows", "System32"), "cmd.exe");
    return platform::start_detached({cmd, "/d", "/c", script}, true, err);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine c;
    for (const auto& a : args) {
        std::string low = a;
        std::transform(low.begin(), low.end(), low.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (!low.empty() && low[0] == '-') low[0] = '/';
        if (low == "/quiet")
            c.quiet = true;
        else if (low == "/uninstall")
            c.uninstall = true;
        else if (c.error.empty())
            c.error = "unknown argument: " + a;
    }
    return c;
}

std::string quiet_log_path() {
    auto pd = platform::env_get("PROGRAMDATA");
    const std::string base =
        pd && !pd->empty() ? *pd : (platform::is_windows ? "C:\\ProgramData" : "/var/log");
    return join(join(base, "NORU"), "Noruinst.log");
}

int run_quiet(const InstallSetup& s, bool uninstall, bool admin, const std::string& log_path,
              uint64_t log_limit) {
    platform::make_dirs(fs::u8path(log_path).parent_path().u8string());
    const auto path = fs::u8path(log_path);
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) size = 0;
    std::ofstream log(path, std::ios::binary | std::ios::app);
    std::mutex m;
    auto line = [&](const std::string& text) {
        std::lock_guard<std::mutex> lk(m);
        const std::tm t = platform::local_time(std::time(nullptr));
        char stamp[32] = "0000-00-00 00:00:00";
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
        const std::string entry = "[" + std::string(stamp) + "] " + text + "\n";
        if (size > 0 && size + entry.size() > log_limit) {
            log.close();
            // Where the move fails the log starts again all the same: it never grows on.
            platform::atomic_replace(log_path, log_path + ".1");
            log.open(path, std::ios::binary | std::ios::trunc);
            size = 0;
        }
        log << entry;
        log.flush();
        size += entry.size();
    };
    line(std::string("=== Noruinst ") + NORU_VERSION +
         (uninstall ? " /quiet /uninstall" : " /quiet") + " ===");
    if (!admin) {
        line("Error: administrator rights are needed (exit " + std::to_string(EXIT_NOT_ADMIN) +
             ")");
        return EXIT_NOT_ADMIN;
    }
    InstallEvents ev;
    ev.step = line;
    ev.log = line;
    int last_tenth = -1;
    ev.progress = [&](int pct, const std::string& text) {
        // A line per tenth is enough to follow a deployment.
        if (pct / 10 != last_tenth || pct == 100) line(text);
        last_tenth = pct / 10;
    };
    const InstallOutcome r = uninstall ? run_uninstall(s, ev) : run_install(s, ev);
    const int code = r.ok ? EXIT_OK : EXIT_FAILED;
    line(r.message + " (exit " + std::to_string(code) + ")");
    return code;
}

}  // namespace noru::installer
