// The install job on Windows itself (run under Wine): the real C:\Norudesk, the shell's own
// folders from SHGetFolderPathW and a real shell link.
#include "install_job.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <set>

#include "install_fixture.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "platform/file.h"
#include "platform/file_security.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
namespace ins = noru::installer;
namespace pf = noru::platform;
using noru::test::exists;
using noru::test::pjoin;
using noru::test::read_file;
using SF = noru::platform::ShellFolder;

namespace {

TEST(ShellFoldersWin, NamesTheFourFolders) {
    std::set<std::string> seen;
    for (SF f : {SF::desktop, SF::common_desktop, SF::startup, SF::common_startup}) {
        const std::string p = pf::shell_folder_path(f);
        ASSERT_FALSE(p.empty()) << static_cast<int>(f);
        EXPECT_TRUE(fs::u8path(p).is_absolute()) << p;
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 4u);
}

// Removes what the installation placed, also when a check fails half-way.
struct Placed {
    std::vector<std::string> paths;
    ~Placed() {
        for (const auto& p : paths) noru::platform::remove_tree(p);
    }
};

TEST(InstallJobWin, InstallsIntoTheRealFolders) {
    ASSERT_FALSE(exists(ins::DEST_DIR)) << "an earlier run left " << ins::DEST_DIR;
    pf::env_set("NORU_STANDIN_EXIT", "0");
    noru::test::PayloadRoom room;
    room.add("Norudesk.exe", std::string(5000, 'n'));
    room.add("Norustart.bat", "@start \"\" \"C:\\Norudesk\\Norustart.exe\"\r\n");
    room.add_driver(ins::SCREEN_DRIVER);
    std::string err;
    pf::Shortcut link;
    link.target = "C:\\Norudesk\\Norudesk.exe";
    link.working_dir = "C:\\Norudesk";
    ASSERT_TRUE(pf::create_shortcut(pjoin({room.payload, "Norudesk.lnk"}), link, &err)) << err;

    const std::string user_desktop = pf::shell_folder_path(SF::desktop);
    const std::string all_desktop = pf::shell_folder_path(SF::common_desktop);
    const std::string all_startup = pf::shell_folder_path(SF::common_startup);
    Placed placed{{ins::DEST_DIR, pjoin({all_desktop, "Norudesk.lnk"}),
                   pjoin({all_startup, "Norustart.bat"}), pjoin({user_desktop, "Norudesk.lnk"}),
                   pjoin({user_desktop, "Screen Capturer Recorder.lnk"})}};
    pf::make_dirs(user_desktop);
    noru::test::write_file(pjoin({user_desktop, "Norudesk.lnk"}), "earlier");
    noru::test::write_file(pjoin({user_desktop, "Screen Capturer Recorder.lnk"}), "x");

    ins::InstallSetup setup;  // DEST_DIR and SHGetFolderPathW
    setup.carried_dir = room.carried;
    // Wine has no firewall: a stand-in records the command lines netsh would get.
    const std::string netsh = room.t.file("netsh.exe");
    fs::copy_file(fs::u8path(pjoin({noru::test::bin_dir(), "noru_netsh_standin.exe"})),
                  fs::u8path(netsh));
    setup.netsh = netsh;
    struct KeyGone {
        ~KeyGone() { pf::reg_delete_tree(pf::RegHive::local_machine, ins::UNINSTALL_KEY, true); }
    } key_gone;
    int last = -1;
    ins::InstallEvents ev;
    ev.progress = [&](int p, const std::string&) { last = p; };
    auto r = ins::run_install(setup, ev);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(last, 100);

    EXPECT_EQ(read_file("C:\\Norudesk\\Norudesk.exe"), std::string(5000, 'n'));
    EXPECT_EQ(fs::last_write_time(fs::u8path("C:\\Norudesk\\Norudesk.exe")),
              fs::last_write_time(fs::u8path(pjoin({room.payload, "Norudesk.exe"}))));
    EXPECT_TRUE(exists("C:\\Norudesk\\drivers\\" + std::string(ins::SCREEN_DRIVER) + ".starts"));
    // A shell link starts with its header size, 0x4C.
    const std::string lnk = read_file(pjoin({all_desktop, "Norudesk.lnk"}));
    ASSERT_GE(lnk.size(), 4u);
    EXPECT_EQ(lnk.substr(0, 4), std::string("\x4C\0\0\0", 4));
    EXPECT_FALSE(exists(pjoin({user_desktop, "Norudesk.lnk"})));
    EXPECT_TRUE(exists(pjoin({all_startup, "Norustart.bat"})));
    EXPECT_FALSE(exists(pjoin({user_desktop, "Screen Capturer Recorder.lnk"})));

    // The protected list, read back. Wine keeps no access list of its own for a file: it maps
    // the list onto the Unix mode bits and reads back SYSTEM and the owner with full control
    // and Everyone with read and execute; what it can show is that nobody else may write.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const uint32_t kWriteRights = 0x2 | 0x4 | 0x10 | 0x100 | 0x10000 | 0x40000 | 0x80000;
    for (const std::string& p :
         {std::string(ins::DEST_DIR), std::string("C:\\Norudesk\\Norudesk.exe")}) {
        std::string err;
        auto sec = pf::read_folder_security(p, &err);
        ASSERT_TRUE(sec) << err;
        std::map<std::string, uint32_t> masks;
        for (const auto& e : sec->entries) {
            EXPECT_TRUE(e.allow) << e.sid;
            masks[e.sid] |= e.mask;
        }
        if (!wine) {
            if (p == ins::DEST_DIR) {
                EXPECT_TRUE(sec->protected_list);
            }
            EXPECT_EQ(masks, (std::map<std::string, uint32_t>{{pf::SID_ADMINISTRATORS, 0x1F01FF},
                                                              {pf::SID_SYSTEM, 0x1F01FF},
                                                              {pf::SID_USERS, 0x1200A9}}))
                << p;
            continue;
        }
        for (const auto& [sid, mask] : masks) {
            const bool owner_or_system = sid == pf::SID_SYSTEM || sid.rfind("S-1-5-21-", 0) == 0;
            if (!owner_or_system) {
                EXPECT_EQ(mask & kWriteRights, 0u) << p << " " << sid;
            }
        }
        EXPECT_EQ(masks.count("S-1-1-0") ? masks["S-1-1-0"] : 0u, 0x1200A9u) << p;
    }
    // The Apps & Features entry.
    auto value = [](const char* name) {
        return pf::reg_get_string(pf::RegHive::local_machine, ins::UNINSTALL_KEY, name, true)
            .value_or("<none>");
    };
    EXPECT_EQ(value("DisplayName"), "Norudesk");
    EXPECT_EQ(value("Publisher"), "NORU");
    EXPECT_FALSE(value("DisplayVersion").empty());
    EXPECT_EQ(value("UninstallString"), "\"C:\\Norudesk\\Noruinst.exe\" /uninstall");
    EXPECT_EQ(value("QuietUninstallString"), "\"C:\\Norudesk\\Noruinst.exe\" /quiet /uninstall");
    // netsh's own command lines: quoted names, the program path, both protocols.
    const std::string calls = read_file(netsh + ".calls");
    EXPECT_NE(
        calls.find(" advfirewall firewall delete rule name=\"Norudesk - Norudesk.exe (TCP)\"\n"),
        std::string::npos)
        << calls;
    for (const char* proto : {"TCP", "UDP"})
        EXPECT_NE(
            calls.find(
                std::string(" advfirewall firewall add rule name=\"Norudesk - Norudesk.exe (") +
                proto + ")\" dir=in action=allow program=C:\\Norudesk\\Norudesk.exe protocol=" +
                proto + " profile=domain,private enable=yes\n"),
            std::string::npos)
            << calls;

    // The uninstall takes all of it away again.
    auto u = ins::run_uninstall(setup, {});
    ASSERT_TRUE(u.ok) << u.message;
    EXPECT_FALSE(exists(ins::DEST_DIR));
    EXPECT_FALSE(exists(pjoin({all_desktop, "Norudesk.lnk"})));
    EXPECT_FALSE(exists(pjoin({all_startup, "Norustart.bat"})));
    EXPECT_EQ(value("DisplayName"), "<none>");
}

}  // namespace
