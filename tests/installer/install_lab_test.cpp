// The lab steps of the installer: the upgrade in place, the firewall rules through a stand-in
// firewall tool, the uninstall and the unattended runs with their log and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "install_job.h"
#include "platform/file.h"
#include "platform/file_security.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;
namespace ins = noru::installer;
namespace pf = noru::platform;
using noru::test::exists;
using noru::test::PayloadRoom;
using noru::test::pjoin;
using noru::test::read_file;
using noru::test::write_file;
using SF = noru::platform::ShellFolder;

namespace {

const std::string kExe = pf::is_windows ? ".exe" : "";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(at, nl - at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
        at = nl + 1;
    }
    return out;
}

// A payload like the real one: the agent, the watchdog, the settings, the batch.
void fill_payload(PayloadRoom& room, const std::string& version) {
    room.add("Norudesk" + kExe, "agent " + version);
    room.add("Norustart" + kExe, "watchdog " + version);
    room.add(ins::SETTINGS_FILE, "{\"default\": \"" + version + "\"}\n");
    room.add(pjoin({"img", "logo.png"}), "logo " + version);
    room.add("Norustart.bat", "@start \"\" \"C:\\Norudesk\\Norustart.exe\"\r\n");
}

// The firewall tool's stand-in: records each command line, one per line, and exits with the
// code in the file "code" beside it (0 when there is none).
std::string make_netsh(const noru::test::TempDir& t) {
    std::string script = t.file("netsh.sh");
    write_file(script,
               "#!/bin/sh\n"
               "printf '%s' \"$*\" >>\"$(dirname \"$0\")/netsh.calls\"\n"
               "printf '\\n' >>\"$(dirname \"$0\")/netsh.calls\"\n"
               "[ -f \"$(dirname \"$0\")/code\" ] && exit \"$(cat \"$(dirname \"$0\")/code\")\"\n"
               "exit 0\n");
    fs::permissions(fs::u8path(script), fs::perms::owner_all);
    return script;
}

TEST(InstallLab, UpgradeStopsTheProductSwapsAndKeepsEditedSettings) {
    PayloadRoom room;
    fill_payload(room, "v2");
    // The earlier installation: older files, a school's edited settings, an extra file, and
    // a default left from an even earlier upgrade.
    pf::make_dirs(pjoin({room.dest, "img"}));
    write_file(pjoin({room.dest, "Norudesk" + kExe}), "agent v1");
    write_file(pjoin({room.dest, ins::SETTINGS_FILE}), "{\"admin_password\": \"school\"}\n");
    write_file(pjoin({room.dest, std::string(ins::SETTINGS_FILE) + ".new"}), "stale");
    write_file(pjoin({room.dest, "img", "school_logo.png"}), "theirs");
    *room.ended_per_name = 1;

    std::vector<std::string> log;
    ins::InstallEvents ev;
    ev.log = [&](const std::string& l) { log.push_back(l); };
    auto r = ins::run_install(room.setup(), ev);
    ASSERT_TRUE(r.ok) << r.message;

    // The watchdog is ended before the agent, so that it cannot start it again.
    EXPECT_EQ(*room.ended_names, ins::product_image_names());
    EXPECT_EQ(read_file(pjoin({room.dest, "Norudesk" + kExe})), "agent v2");
    EXPECT_EQ(read_file(pjoin({room.dest, "img", "logo.png"})), "logo v2");
    EXPECT_EQ(read_file(pjoin({room.dest, "img", "school_logo.png"})), "theirs");
    EXPECT_EQ(read_file(pjoin({room.dest, ins::SETTINGS_FILE})),
              "{\"admin_password\": \"school\"}\n");
    EXPECT_EQ(read_file(pjoin({room.dest, std::string(ins::SETTINGS_FILE) + ".new"})),
              "{\"default\": \"v2\"}\n");
    EXPECT_FALSE(exists(ins::staging_dir(room.dest)));
    EXPECT_FALSE(exists(ins::retired_dir(room.dest)));
    // The watchdog comes back for the installing user.
    ASSERT_EQ(room.watchdog_starts->size(), 1u);
    EXPECT_EQ(room.watchdog_starts->at(0), pjoin({room.dest, "Norustart" + kExe}));
    // No group or other may change the installation (on Windows: the protected list, in the
    // Wine test).
    if (!pf::is_windows) {
        for (const auto& p :
             {room.dest, pjoin({room.dest, "img"}), pjoin({room.dest, "Norudesk" + kExe})}) {
            auto sec = pf::read_folder_security(p);
            ASSERT_TRUE(sec);
            EXPECT_TRUE(sec->protected_list) << p;
        }
    }
}

TEST(InstallLab, UnchangedSettingsGetNoNewFileAndAFreshInstallStartsNothing) {
    PayloadRoom room;
    fill_payload(room, "v2");
    auto r = ins::run_install(room.setup(), {});
    ASSERT_TRUE(r.ok) << r.message;
    // A first install: nothing was running, so nothing is started (the next logon does it).
    EXPECT_TRUE(room.watchdog_starts->empty());
    r = ins::run_install(room.setup(), {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(read_file(pjoin({room.dest, ins::SETTINGS_FILE})), "{\"default\": \"v2\"}\n");
    EXPECT_FALSE(exists(pjoin({room.dest, std::string(ins::SETTINGS_FILE) + ".new"})));
}

TEST(InstallLab, AFailedStagingLeavesTheEarlierInstallationWhole) {
    PayloadRoom room;
    fill_payload(room, "v2");
    room.add("notes", "a file in the new payload");
    pf::make_dirs(room.dest);
    write_file(pjoin({room.dest, "Norudesk" + kExe}), "agent v1");
    // The earlier installation's own file under a folder that the new payload has as a file:
    // it cannot be carried into the staging folder, after the payload's copy and before the
    // swap.
    pf::make_dirs(pjoin({room.dest, "notes"}));
    write_file(pjoin({room.dest, "notes", "mine.txt"}), "theirs");
    *room.ended_per_name = 1;
    auto r = ins::run_install(room.setup(), {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Error: ", 0), 0u) << r.message;
    EXPECT_EQ(read_file(pjoin({room.dest, "Norudesk" + kExe})), "agent v1") << r.message;
    EXPECT_EQ(read_file(pjoin({room.dest, "notes", "mine.txt"})), "theirs");
    EXPECT_FALSE(exists(ins::retired_dir(room.dest)));
    EXPECT_TRUE(room.watchdog_starts->empty());
}

TEST(InstallLab, FirewallRulesAreNamedPerProgramAndProtocolAndRemovedByName) {
    if (pf::is_windows)
        GTEST_SKIP() << "the stand-in is a shell script; under Wine InstallJobWin checks the "
                        "command lines netsh itself gets";
    PayloadRoom room;
    fill_payload(room, "v2");
    // The rules name the Windows programs; their files decide which rules there are.
    room.add("Norudesk.exe", "agent");
    room.add(pjoin({"ffmpeg", "bin", "ffmpeg.exe"}), "ff");
    auto s = room.setup();
    s.netsh = make_netsh(room.t);
    auto r = ins::run_install(s, {});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string agent = pjoin({room.dest, "Norudesk.exe"});
    const std::string ff = pjoin({room.dest, "ffmpeg", "bin", "ffmpeg.exe"});
    std::vector<std::string> expected;
    // Every rule deleted first (present or not), then one per present program and protocol.
    for (const char* prog :
         {"Norudesk.exe", "ffmpeg\\bin\\ffmpeg.exe", "ffmpeg\\bin\\ffplay.exe", "mpv\\mpv.exe"})
        for (const char* proto : {"TCP", "UDP"})
            expected.push_back("advfirewall firewall delete rule name=Norudesk - " +
                               std::string(prog) + " (" + proto + ")");
    for (auto [prog, path] :
         {std::pair{"Norudesk.exe", agent}, std::pair{"ffmpeg\\bin\\ffmpeg.exe", ff}})
        for (const char* proto : {"TCP", "UDP"})
            expected.push_back("advfirewall firewall add rule name=Norudesk - " +
                               std::string(prog) + " (" + proto + ") dir=in action=allow program=" +
                               path + " protocol=" + proto + " profile=domain,private enable=yes");
    std::vector<std::string> calls = lines_of(read_file(room.t.file("netsh.calls")));
    EXPECT_EQ(calls, expected);

    // The uninstall deletes every rule by its name and removes what the install placed.
    fs::remove(fs::u8path(room.t.file("netsh.calls")));
    r = ins::run_uninstall(s, {});
    ASSERT_TRUE(r.ok) << r.message;
    calls = lines_of(read_file(room.t.file("netsh.calls")));
    EXPECT_EQ(calls, std::vector<std::string>(expected.begin(), expected.begin() + 8));
    EXPECT_FALSE(exists(room.dest));
    EXPECT_FALSE(exists(pjoin({room.folder(SF::common_startup), "Norustart.bat"})));
    EXPECT_EQ(
        *room.ended_names,
        (std::vector<std::string>{ins::product_image_names()[0], ins::product_image_names()[1],
                                  ins::product_image_names()[0], ins::product_image_names()[1]}));

    // A rule the firewall refuses fails the installation with its name.
    write_file(room.t.file("code"), "1");
    r = ins::run_install(s, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("firewall rule not added: Norudesk - Norudesk.exe (TCP) (exit 1)"),
              std::string::npos)
        << r.message;
}

TEST(InstallLab, NetshCommandTailQuotesValuesWithBlanks) {
    EXPECT_EQ(ins::netsh_command_tail({"advfirewall", "firewall", "delete", "rule",
                                       "name=Norudesk - Norudesk.exe (TCP)"}),
              " advfirewall firewall delete rule name=\"Norudesk - Norudesk.exe (TCP)\"");
    EXPECT_EQ(ins::netsh_command_tail({"program=C:\\Norudesk\\Norudesk.exe", "enable=yes"}),
              " program=C:\\Norudesk\\Norudesk.exe enable=yes");
}

TEST(InstallLab, CommandLineArguments) {
    struct Case {
        std::vector<std::string> args;
        bool quiet, uninstall, error;
    } cases[] = {
        {{}, false, false, false},
        {{"/quiet"}, true, false, false},
        {{"/QUIET", "/Uninstall"}, true, true, false},
        {{"-quiet", "-uninstall"}, true, true, false},
        {{"/uninstall"}, false, true, false},
        {{"/quiet", "/force"}, true, false, true},
    };
    for (const auto& c : cases) {
        auto r = ins::parse_command_line(c.args);
        EXPECT_EQ(r.quiet, c.quiet);
        EXPECT_EQ(r.uninstall, c.uninstall);
        EXPECT_EQ(!r.error.empty(), c.error) << r.error;
    }
}

TEST(InstallLab, QuietRunsLogEveryStepAndEndWithTheirExitCode) {
    PayloadRoom room;
    fill_payload(room, "v2");
    const std::string log = room.t.file(pjoin({"pd", "NORU", "Noruinst.log"}));
    EXPECT_EQ(ins::run_quiet(room.setup(), false, true, log), ins::EXIT_OK);
    std::string text = read_file(log);
    for (const char* want :
         {"/quiet ===", "] Transferring data...", "Installing library... (100%)",
          "] Cleaning up desktop icons...", "Installation completed successfully. (exit 0)"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    EXPECT_EQ(ins::run_quiet(room.setup(), false, false, log), ins::EXIT_NOT_ADMIN);
    EXPECT_NE(read_file(log).find("administrator rights are needed (exit 3)"), std::string::npos);

    EXPECT_EQ(ins::run_quiet(room.setup(), true, true, log), ins::EXIT_OK);
    EXPECT_FALSE(exists(room.dest));
    EXPECT_NE(read_file(log).find("Uninstall completed successfully. (exit 0)"), std::string::npos);

    pf::remove_tree(room.payload);
    EXPECT_EQ(ins::run_quiet(room.setup(), false, true, log), ins::EXIT_FAILED);
    EXPECT_NE(read_file(log).find("Không tìm thấy payload: " + room.payload + " (exit 1)"),
              std::string::npos);
}

// Every deployment appends to the log for the life of the computer: a full log moves to ".1"
// (replacing the one before) and the run goes on in a fresh one, so that the two never hold
// more than twice the limit.
TEST(InstallLab, QuietLogRollsOverAtItsLimitKeepingOnePrevious) {
    PayloadRoom room;
    fill_payload(room, "v1");
    const std::string log = room.t.file(pjoin({"pd", "NORU", "Noruinst.log"}));
    const std::string prev = log + ".1";
    pf::make_dirs(room.t.file(pjoin({"pd", "NORU"})));
    // A log at the real limit: the first line of the next run would pass it.
    std::string full = "[2020-01-01 00:00:00] the oldest run\n";
    full.resize(ins::QUIET_LOG_LIMIT, 'x');
    write_file(log, full);
    EXPECT_EQ(ins::run_quiet(room.setup(), false, false, log), ins::EXIT_NOT_ADMIN);
    EXPECT_EQ(fs::file_size(fs::u8path(prev)), ins::QUIET_LOG_LIMIT);
    EXPECT_EQ(read_file(prev).rfind("[2020-01-01 00:00:00] the oldest run\n", 0), 0u);
    std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 2u) << read_file(log);
    EXPECT_NE(lines[0].find("=== Noruinst "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("administrator rights are needed (exit 3)"), std::string::npos);

    // A small limit, passed within one run: neither file ever holds more, the older previous
    // log is gone, and the run's last line is in the current one.
    const uint64_t limit = 400;
    EXPECT_EQ(ins::run_quiet(room.setup(), false, true, log, limit), ins::EXIT_OK);
    EXPECT_LE(fs::file_size(fs::u8path(log)), limit);
    EXPECT_LE(fs::file_size(fs::u8path(prev)), limit);
    EXPECT_EQ(read_file(prev).find("the oldest run"), std::string::npos);
    lines = lines_of(read_file(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Installation completed successfully. (exit 0)"), std::string::npos)
        << read_file(log);
    // Whole lines only: each file starts with a time stamp and ends with a line feed.
    for (const std::string& p : {log, prev}) {
        const std::string text = read_file(p);
        EXPECT_EQ(text.rfind("[", 0), 0u) << p;
        EXPECT_EQ(text.back(), '\n') << p;
    }
}

}  // namespace
