#include "install_job.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "platform/system_info.h"

namespace noru::installer {

namespace fs = std::filesystem;

namespace {

using platform::ShellFolder;

std::string join(const std::string& a, const std::string& b) {
    return platform::path_join(a, b);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(p), ec);
}

bool is_dir(const std::string& p) {
    std::error_code ec;
    return fs::is_directory(fs::u8path(p), ec);
}

void make_dir_or_throw(const std::string& p) {
    if (!platform::make_dirs(p)) {
        std::error_code ec;
        fs::create_directories(fs::u8path(p), ec);
        throw std::runtime_error(p + ": " + (ec ? ec.message() : "cannot create the folder"));
    }
}

// Copies `file` into `folder` (created when missing); false when either step fails.
bool copy_into(const std::string& file, const std::string& folder) {
    if (folder.empty() || !platform::make_dirs(folder)) return false;
    const std::string name = fs::u8path(file).filename().u8string();
    return platform::copy_file_keep_times(file, join(folder, name));
}

// Both name one existing folder (a redirected desktop, a profile whose two desktops coincide).
bool same_folder(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void emit_step(const InstallEvents& ev, const std::string& text) {
    if (ev.step) ev.step(text);
}

// The upgrade stopped the product: the installing user gets the watchdog back now, the other
// sessions at their next logon.
void restart_watchdog(const InstallSetup& s, const InstallEvents& ev) {
    const std::string exe = join(s.dest_dir, platform::is_windows ? "Norustart.exe" : "Norustart");
    if (!is_file(exe)) return;
    std::string err;
    // As the desktop's user, not with the installer's elevation; a run without a desktop
    // (a deployment service as SYSTEM) starts nothing: the watchdog comes at the next logon.
    const bool ok = s.start_watchdog ? s.start_watchdog(exe, &err)
                                     : platform::start_as_desktop_user(exe, s.dest_dir, &err);
    if (ev.log)
        ev.log(ok ? "Started " + exe
                  : "Not started " + exe + " (" + err + "); it starts at the next logon");
}

}  // namespace

std::string carried_files_dir() {
    return platform::executable_dir();
}

std::string payload_dir(const std::string& carried_dir) {
    return join(join(carried_dir, "payload"), "Norudesk");
}

std::string asset_path(const std::string& carried_dir, const std::string& name) {
    return join(join(carried_dir, "assets"), name);
}

int progress_percent(uint64_t copied, uint64_t total) {
    if (total == 0) return 0;
    // copied * 100 cannot overflow for any real payload; clamp for a file that grew.
    const uint64_t p = copied >= total ? 100 : copied * 100 / total;
    return static_cast<int>(std::min<uint64_t>(p, 100));
}

void copy_with_progress(const std::string& src, const std::string& dst,
                        const std::function<void(uint64_t, uint64_t, const std::string&)>& report) {
    const fs::path root = fs::u8path(src);
    const fs::path target = fs::u8path(dst);

    uint64_t total = 0;
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            std::error_code e2;
            if (!it->is_regular_file(e2)) continue;
            const auto size = it->file_size(e2);
            if (!e2) total += size;  // a size that cannot be read counts as 0
        }
        if (ec) throw std::runtime_error(src + ": " + ec.message());
    }

    make_dir_or_throw(dst);
    uint64_t copied = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(root);
        const fs::path out = target / rel;
        std::error_code e2;
        if (it->is_directory(e2)) {
            make_dir_or_throw(out.u8string());
            continue;
        }
        if (!it->is_regular_file(e2)) continue;
        // Counted as in the total, so that the last file lands on exactly 100 %.
        const auto size = it->file_size(e2);
        std::string err;
        if (!platform::copy_file_keep_times(it->path().u8string(), out.u8string(), &err))
            throw std::runtime_error(err);
        if (!e2) copied += size;
        if (report) report(copied, total, rel.u8string());
    }
    if (ec) throw std::runtime_error(src + ": " + ec.message());
    if (report) report(total, total, "Installing library...");
}

void place_shortcut_and_startup(const InstallSetup& s) {
    const std::string lnk = join(s.dest_dir, SHORTCUT_NAME);
    if (is_file(lnk)) {
        const std::string common = s.shell_folder(ShellFolder::common_desktop);
        if (copy_into(lnk, common)) {
            // One shortcut is enough: the all-users one now shows on this user's desktop too.
            // Where both desktops are one folder, that "own" copy is the one just placed.
            const std::string own = s.shell_folder(ShellFolder::desktop);
            if (!own.empty() && !same_folder(own, common))
                remove_quietly(fs::u8path(join(own, SHORTCUT_NAME)));
        } else if (!copy_into(lnk, s.shell_folder(ShellFolder::desktop))) {
            throw std::runtime_error(std::string("cannot place ") + SHORTCUT_NAME +
                                     " on a desktop");
        }
    }
    const std::string bat = join(s.dest_dir, STARTUP_BATCH);
    if (is_file(bat)) {
        if (!copy_into(bat, s.shell_folder(ShellFolder::common_startup)) &&
            !copy_into(bat, s.shell_folder(ShellFolder::startup)))
            throw std::runtime_error(std::string("cannot place ") + STARTUP_BATCH +
                                     " in a Startup folder");
    }
}

void run_driver_installer(const std::string& path) {
    if (!is_file(path)) return;  // not shipped in this payload
    platform::ProcessOptions o;
    o.args = {path};
    o.in = platform::Stdio::null();
    // Already elevated: started directly, no shell, no second prompt. Its outcome is its own
    // business: a failed or cancelled driver set-up does not stop the installation.
    auto child = platform::Process::start(o);
    if (child) child->wait_for(-1);
}

bool is_capture_shortcut(const std::string& file_name) {
    std::string low = file_name;
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string ext = ".lnk";
    if (low.size() < ext.size() || low.compare(low.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    for (const char* word : {"capturer", "noru-screen", "noru screen"})
        if (low.find(word) != std::string::npos) return true;
    return false;
}

void clean_desktops(const InstallSetup& s) {
    for (ShellFolder f : {ShellFolder::desktop, ShellFolder::common_desktop}) {
        const std::string dir = s.shell_folder(f);
        if (dir.empty() || !is_dir(dir)) continue;
        remove_quietly(fs::u8path(join(dir, "Screen Capturer Recorder.lnk")));
        std::error_code ec;
        for (auto it = fs::directory_iterator(fs::u8path(dir), ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2) && is_capture_shortcut(it->path().filename().u8string()))
                remove_quietly(it->path());
        }
    }
}

InstallOutcome run_install(const InstallSetup& s, const InstallEvents& ev) {
    const std::string payload = payload_dir(s.carried_dir);
    if (!is_dir(payload)) return {false, "Không tìm thấy payload: " + payload};
    try {
        emit_step(ev, "Transferring data...");
        // An earlier installation in use would hold its files: its watchdogs and agents end
        // first, in every session, and the new files are swapped in whole.
        const int stopped = stop_running_product(s, ev);
        stage_and_swap(s, ev);
        emit_step(ev, "Đang tạo shortcut & startup...");
        place_shortcut_and_startup(s);
        const std::string drivers = join(s.dest_dir, "drivers");
        emit_step(ev, "Installing NORU Screen Capture...");
        run_driver_installer(join(drivers, SCREEN_DRIVER));
        emit_step(ev, "Installing NORU Audio Capture...");
        run_driver_installer(join(drivers, AUDIO_DRIVER));
        emit_step(ev, "Cleaning up desktop icons...");
        clean_desktops(s);
        apply_firewall(s, ev, true);
        write_uninstall_entry(s, ev);
        if (stopped > 0) restart_watchdog(s, ev);
        if (ev.progress) ev.progress(100, "Finish");
        return {true, "Installation completed successfully."};
    } catch (const std::exception& e) {
        return {false, std::string("Error: ") + e.what()};
    } catch (...) {
        return {false, "Error: unknown error"};
    }
}

std::string quoted_params(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += '"';
        // A backslash run before a quote doubles, and the quote is escaped, as the Windows
        // command-line parser reads it back.
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"')
                out.append(slashes * 2 + 1, '\\');
            else
                out.append(slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

}  // namespace noru::installer
