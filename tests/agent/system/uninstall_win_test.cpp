// The uninstall's clean-up script run for real by the command interpreter (under Wine) against
// a fake installation in a temporary folder: stand-ins running under the watchdog's and the
// agent's image names, the start-up batch files and shortcuts, the installer's firewall rules
// (Wine has no firewall: a stand-in netsh records its command lines) and its Apps & Features
// entry in Wine's registry, and the log line.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_job.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/test_util.h"
#include "system/uninstall_script.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct FakeInstall {
    noru::test::TempDir root;
    noru::uninstall::Layout layout;
    std::vector<std::unique_ptr<noru::platform::Process>> running;

    FakeInstall() {
        layout.install_dir = root.file("Norudesk");
        layout.common_startup = root.file("common_startup");
        layout.user_startup = root.file("user_startup");
        layout.user_desktop = root.file("desktop");
        layout.public_desktop = root.file("public_desktop");
        layout.temp_dir = root.file("temp");
        for (const auto& d :
             {layout.install_dir + "\\img\\icons", layout.common_startup, layout.user_startup,
              layout.user_desktop, layout.public_desktop, layout.temp_dir})
            fs::create_directories(fs::u8path(d));
        noru::test::write_file(layout.install_dir + "\\img\\icons\\chat.png", "png");
        noru::test::write_file(layout.install_dir + "\\tệp ghi chú.txt", "x");
        for (const auto& d : {layout.common_startup, layout.user_startup})
            noru::test::write_file(d + "\\Norustart.bat", "@start \"\" Norustart.exe\r\n");
        for (const auto& d : {layout.user_desktop, layout.public_desktop})
            noru::test::write_file(d + "\\Norudesk.lnk", "lnk");
        noru::test::write_file(layout.user_desktop + "\\other.txt", "stays");
        // The firewall tool is a stand-in that records what it was told.
        layout.netsh = root.file("netsh.exe");
        fs::copy_file(fs::u8path(noru::test::bin_dir() + "\\noru_netsh_standin.exe"),
                      fs::u8path(layout.netsh));
    }

    // What the installer adds beside the folder, made by the installer's own code: the
    // firewall rules of the programs present and the Apps & Features entry.
    void install_footprint() {
        noru::installer::InstallSetup s;
        s.dest_dir = layout.install_dir;
        s.netsh = layout.netsh;
        noru::installer::apply_firewall(s, {}, true);
        noru::installer::write_uninstall_entry(s, {});
        added = noru::test::read_file(layout.netsh + ".calls");
        fs::remove(fs::u8path(layout.netsh + ".calls"));
    }
    std::optional<std::string> entry_name() const {
        return noru::platform::reg_get_string(noru::platform::RegHive::local_machine,
                                              layout.uninstall_key, "DisplayName", true);
    }
    std::string netsh_calls() const { return noru::test::read_file(layout.netsh + ".calls"); }
    std::string added;

    // A program running from the install folder under that image name.
    void run_as(const std::string& image) {
        const std::string exe = layout.install_dir + "\\" + image;
        fs::copy_file(fs::u8path(noru::test::bin_dir() + "\\noru_pchild.exe"), fs::u8path(exe));
        noru::platform::ProcessOptions o;
        o.args = {exe, "sleep", "600000"};
        o.in = noru::platform::Stdio::null();
        o.out = noru::platform::Stdio::null();
        o.err = noru::platform::Stdio::null();
        auto p = noru::platform::Process::start(o);
        ASSERT_TRUE(p) << exe;
        running.push_back(std::move(p));
    }

    bool exists(const std::string& p) const { return fs::exists(fs::u8path(p)); }
    std::string log() const { return noru::test::read_file(layout.log_path()); }
    bool wait_log(std::chrono::seconds limit) const {
        // The interpreter may write the text and its line end in two pieces.
        return noru::test::wait_until([&] { return log().find('\n') != std::string::npos; }, limit);
    }

    ~FakeInstall() {
        for (auto& p : running)
            if (p->running()) p->kill();
        noru::platform::reg_delete_tree(noru::platform::RegHive::local_machine,
                                        layout.uninstall_key, true);
    }
};

TEST(UninstallRun, EndsTheProgramsAndRemovesTheInstallation) {
    FakeInstall f;
    f.run_as("Norustart.exe");
    f.run_as("Norudesk.exe");
    std::string err;
    ASSERT_TRUE(noru::uninstall::start_uninstall(f.layout, &err)) << err;
    ASSERT_TRUE(f.wait_log(120s)) << "no log line";
    // One line: the date and time, then the outcome.
    const std::string log = f.log();
    EXPECT_NE(std::string::npos, log.find(" - OK deleted folder.\r\n")) << log;
    EXPECT_EQ(log.size() - 2, log.find("\r\n"));
    for (auto& p : f.running) EXPECT_TRUE(p->wait_for(20000));
    EXPECT_TRUE(noru::test::wait_until([&] { return !f.exists(f.layout.script_path()); }, 20s));
    EXPECT_FALSE(f.exists(f.layout.install_dir));
    EXPECT_FALSE(f.exists(f.layout.removing_dir()));
    for (const auto& d : {f.layout.common_startup, f.layout.user_startup})
        EXPECT_FALSE(f.exists(d + "\\Norustart.bat")) << d;
    for (const auto& d : {f.layout.user_desktop, f.layout.public_desktop})
        EXPECT_FALSE(f.exists(d + "\\Norudesk.lnk")) << d;
    EXPECT_TRUE(f.exists(f.layout.user_desktop + "\\other.txt"));
}

// The rules and the entry the installer made go with the installation: every rule added is
// deleted by the name it was added with, and the entry is gone from the registry.
TEST(UninstallRun, TakesAwayTheFirewallRulesAndTheEntryTheInstallerMade) {
    FakeInstall f;
    for (const char* rel : {"Norudesk.exe", "ffmpeg\\bin\\ffmpeg.exe", "mpv\\mpv.exe"}) {
        const fs::path p = fs::u8path(f.layout.install_dir + "\\" + rel);
        fs::create_directories(p.parent_path());
        noru::test::write_file(p.u8string(), "exe");
    }
    f.install_footprint();
    ASSERT_EQ(f.entry_name().value_or("<none>"), "Norudesk");
    std::vector<std::string> names;
    for (size_t at = f.added.find(" add rule name=\""); at != std::string::npos;
         at = f.added.find(" add rule name=\"", at + 1)) {
        const size_t b = at + std::string(" add rule name=\"").size();
        names.push_back(f.added.substr(b, f.added.find('"', b) - b));
    }
    ASSERT_EQ(names.size(), 6u) << f.added;  // three programs present, two protocols each

    ASSERT_TRUE(noru::uninstall::start_uninstall(f.layout));
    ASSERT_TRUE(f.wait_log(120s)) << "no log line";
    EXPECT_NE(std::string::npos, f.log().find(" - OK deleted folder.")) << f.log();
    const std::string calls = f.netsh_calls();
    // The command interpreter hands on the blanks before a redirection; netsh ignores them.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = calls.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = calls.substr(at, nl - at);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        lines.push_back(l);
    }
    for (const auto& name : names) {
        const std::string want = " advfirewall firewall delete rule name=\"" + name + "\"";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want << "\n" << calls;
    }
    EXPECT_EQ(calls.find(" add "), std::string::npos) << calls;
    EXPECT_FALSE(f.entry_name()) << *f.entry_name();
}

TEST(UninstallRun, AFolderThatCannotBeRemovedIsLoggedAsAFailure) {
    FakeInstall f;
    // A file held open without delete sharing keeps its folder from going.
    fs::create_directories(fs::u8path(f.layout.removing_dir()));
    const std::string held = f.layout.removing_dir() + "\\held.bin";
    HANDLE h = CreateFileW(fs::u8path(held).wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    noru::platform::remove_tree(f.layout.install_dir);
    ASSERT_TRUE(noru::uninstall::start_uninstall(f.layout));
    const bool logged = f.wait_log(180s);
    CloseHandle(h);
    ASSERT_TRUE(logged);
    EXPECT_NE(std::string::npos, f.log().find(" - FAILED to delete folder.\r\n")) << f.log();
    // The failed script stays where it was written.
    EXPECT_TRUE(f.exists(f.layout.script_path()));
}

TEST(UninstallRun, AFolderThatCannotBeRenamedIsReportedAsStillThere) {
    FakeInstall f;
    // The removal name is taken by a file: the rename fails and the folder stays whole.
    noru::test::write_file(f.layout.removing_dir(), "in the way");
    f.install_footprint();
    ASSERT_TRUE(noru::uninstall::start_uninstall(f.layout));
    ASSERT_TRUE(f.wait_log(120s)) << "no log line";
    const std::string log = f.log();
    EXPECT_EQ(std::string::npos, log.find("OK deleted folder.")) << log;
    EXPECT_NE(std::string::npos, log.find(" - FAILED to delete folder: \"" + f.layout.install_dir +
                                          "\" is still there."))
        << log;
    EXPECT_TRUE(f.exists(f.layout.install_dir + "\\img\\icons\\chat.png"));
    EXPECT_TRUE(f.exists(f.layout.script_path()));
    // The whole folder keeps its entry, whose uninstaller an administrator can still run.
    EXPECT_EQ(f.entry_name().value_or("<none>"), "Norudesk");
}

TEST(UninstallRun, WithoutAWritableScriptTheFolderIsStillRemoved) {
    FakeInstall f;
    f.layout.temp_dir = f.root.file("no\\such\\folder");
    std::string err;
    EXPECT_FALSE(noru::uninstall::start_uninstall(f.layout, &err));
    EXPECT_NE(std::string::npos, err.find("noru_uninstall.cmd")) << err;
    EXPECT_TRUE(noru::test::wait_until([&] { return !f.exists(f.layout.install_dir); }, 30s));
}

}  // namespace
