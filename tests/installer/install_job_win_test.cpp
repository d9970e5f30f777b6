// The install job on Windows itself (run under Wine): the real C:\Norudesk, the shell's own
// folders from SHGetFolderPathW and a real shell link.
#include "install_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "install_fixture.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "platform/file.h"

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
}

}  // namespace
