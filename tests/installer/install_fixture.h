#pragma once
// A carried-files folder with a payload, a destination and four fake shell folders, all in
// one temporary folder; the capture-driver installers are copies of the stand-in program.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "install_job.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru::test {

namespace ifs = std::filesystem;

inline std::string pjoin(std::initializer_list<std::string> parts) {
    ifs::path p;
    for (const auto& s : parts) p /= ifs::u8path(s);
    return p.u8string();
}

class PayloadRoom {
  public:
    PayloadRoom() {
        carried = t.file("carried");
        payload = installer::payload_dir(carried);
        dest = t.file("dest");
        folders = {{platform::ShellFolder::desktop, t.file("desktop_user")},
                   {platform::ShellFolder::common_desktop, t.file("desktop_all")},
                   {platform::ShellFolder::startup, t.file("startup_user")},
                   {platform::ShellFolder::common_startup, t.file("startup_all")}};
        platform::make_dirs(payload);
    }

    installer::InstallSetup setup() const {
        installer::InstallSetup s;
        s.carried_dir = carried;
        s.dest_dir = dest;
        auto f = folders;
        s.shell_folder = [f](platform::ShellFolder which) { return f.at(which); };
        // Never the machine's own processes, firewall or registry: recorders instead.
        s.installer_exe = pjoin({carried, "no-installer-here"});
        auto ended = ended_names;
        auto per_name = ended_per_name;
        s.end_processes = [ended, per_name](const std::vector<std::string>& names) {
            for (const auto& n : names) ended->push_back(n);
            return *per_name;
        };
        s.netsh = "-";
        auto started = watchdog_starts;
        s.start_watchdog = [started](const std::string& exe, std::string*) {
            started->push_back(exe);
            return true;
        };
        s.register_uninstall = false;
        return s;
    }
    // What the fake process sweep was asked to end, and how many it reports ended per name.
    std::shared_ptr<std::vector<std::string>> ended_names =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<int> ended_per_name = std::make_shared<int>(0);
    std::shared_ptr<std::vector<std::string>> watchdog_starts =
        std::make_shared<std::vector<std::string>>();

    // A payload file with the given content and a last-write time well in the past.
    std::string add(const std::string& rel, const std::string& content, int days_old = 400) {
        std::string p = pjoin({payload, rel});
        platform::make_dirs(ifs::u8path(p).parent_path().u8string());
        write_file(p, content);
        ifs::last_write_time(ifs::u8path(p),
                             ifs::file_time_type::clock::now() - std::chrono::hours(24 * days_old));
        return p;
    }

    // The stand-in program as a driver installer; it exits at once with NORU_STANDIN_EXIT.
    void add_driver(const std::string& name) {
        const std::string p = pjoin({payload, "drivers", name});
        platform::make_dirs(ifs::u8path(p).parent_path().u8string());
        ifs::copy_file(ifs::u8path(pjoin({bin_dir(), std::string("noru_standin_agent") +
                                                         (platform::is_windows ? ".exe" : "")})),
                       ifs::u8path(p), ifs::copy_options::overwrite_existing);
    }
    // Whether the installed copy of driver `name` has run.
    bool driver_ran(const std::string& name) const {
        std::error_code ec;
        return ifs::exists(ifs::u8path(pjoin({dest, "drivers", name + ".starts"})), ec);
    }

    std::string folder(platform::ShellFolder f) const { return folders.at(f); }

    TempDir t;
    std::string carried, payload, dest;
    std::map<platform::ShellFolder, std::string> folders;
};

inline bool exists(const std::string& p) {
    std::error_code ec;
    return ifs::exists(ifs::u8path(p), ec);
}

}  // namespace noru::test
