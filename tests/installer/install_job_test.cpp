// The install job against a temporary destination and fake shell folders.
#include "install_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "platform/system_info.h"
#include "platform/file.h"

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

// Every event of a run in order; a step also notes which drivers had run by then.
struct Recorder {
    struct Event {
        bool is_step;
        int percent;
        std::string text;
        bool screen_ran, audio_ran;
    };
    std::vector<Event> events;
    ins::InstallEvents hooks(const PayloadRoom& room) {
        ins::InstallEvents ev;
        ev.progress = [this](int p, const std::string& t) {
            events.push_back({false, p, t, false, false});
        };
        ev.step = [this, &room](const std::string& t) {
            events.push_back({true, 0, t, room.driver_ran(ins::SCREEN_DRIVER),
                              room.driver_ran(ins::AUDIO_DRIVER)});
        };
        return ev;
    }
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.is_step) out.push_back(e.text);
        return out;
    }
    size_t index_of(const std::string& text) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].text == text) return i;
        return events.size();
    }
};

class InstallJob : public ::testing::Test {
  protected:
    void SetUp() override { pf::env_set("NORU_STANDIN_EXIT", "0"); }
};

TEST(InstallJobPieces, ProgressPercent) {
    struct Case {
        uint64_t copied, total;
        int expected;
    } cases[] = {{0, 0, 0},     {5, 0, 0},     {0, 10, 0},
                 {5, 10, 50},   {1, 3, 33},    {2, 3, 66},
                 {10, 10, 100}, {11, 10, 100}, {999999999999ull, 1000000000000ull, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(ins::progress_percent(c.copied, c.total), c.expected)
            << c.copied << "/" << c.total;
}

TEST(InstallJobPieces, CaptureShortcutNames) {
    struct Case {
        const char* name;
        bool capture;
    } cases[] = {
        {"Screen Capturer Recorder.lnk", true},
        {"NORU-Screen Recorder.LNK", true},
        {"my noru screen tool.lnk", true},
        {"Virtual CAPTURER.Lnk", true},
        {"capturer.txt", false},
        {"Firefox.lnk", false},
        {"Norudesk.lnk", false},
        {"noru screen.lnk.bak", false},
        {"Screen Recorder.lnk", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ins::is_capture_shortcut(c.name), c.capture) << c.name;
}

TEST(InstallJobPieces, ElevationParametersQuoteEachArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"C:\\Program Files\\Noruinst.exe"}, "\"C:\\Program Files\\Noruinst.exe\""},
        {{"C:\\a.exe", "--x", "two words"}, "\"C:\\a.exe\" \"--x\" \"two words\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir\\"}, "\"C:\\dir\\\\\""},  // a trailing backslash must not eat the quote
        {{""}, "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ins::quoted_params(c.args), c.expected);
}

TEST_F(InstallJob, FreshInstallCountsEveryByteAndRunsDriversAfterTheCopy) {
    PayloadRoom room;
    std::map<std::string, std::string> files = {
        {"Norudesk.lnk", "shortcut"},
        {"Norustart.bat", "@start \"\" \"C:\\Norudesk\\Norustart.exe\"\r\n"},
        {pjoin({"img", "logo.png"}), std::string(3000, 'p')},
        {pjoin({"img", "icons", "a.png"}), std::string(1234, 'a')},
        {pjoin({"ffmpeg", "bin", "ffmpeg.exe"}), std::string(70000, 'f')},
        {"empty.txt", ""},
    };
    for (const auto& [rel, content] : files) room.add(rel, content);
    room.add_driver(ins::SCREEN_DRIVER);
    room.add_driver(ins::AUDIO_DRIVER);
    pf::make_dirs(pjoin({room.payload, "log"}));  // an empty folder comes along too
    std::map<std::string, uint64_t> sizes;
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(room.payload)))
        if (e.is_regular_file()) {
            sizes[e.path().lexically_relative(fs::u8path(room.payload)).u8string()] = e.file_size();
            total += e.file_size();
        }

    Recorder rec;
    auto r = ins::run_install(room.setup(), rec.hooks(room));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Installation completed successfully.");
    EXPECT_EQ(rec.steps(),
              (std::vector<std::string>{"Transferring data...", "Đang tạo shortcut & startup...",
                                        "Installing NORU Screen Capture...",
                                        "Installing NORU Audio Capture...",
                                        "Cleaning up desktop icons..."}));

    // One report per file, each with the running byte count, then the closing one.
    const size_t lib = rec.index_of("Installing library... (100%)");
    ASSERT_LT(lib, rec.events.size());
    uint64_t copied = 0;
    std::set<std::string> reported;
    for (size_t i = 1; i < lib; ++i) {
        const auto& e = rec.events[i];
        ASSERT_FALSE(e.is_step) << e.text;
        const std::string rel = e.text.substr(0, e.text.rfind(" ("));
        ASSERT_TRUE(sizes.count(rel)) << e.text;
        reported.insert(rel);
        copied += sizes[rel];
        const int pct = static_cast<int>(copied * 100 / total);
        EXPECT_EQ(e.percent, pct) << e.text;
        EXPECT_EQ(e.text, rel + " (" + std::to_string(pct) + "%)");
    }
    EXPECT_EQ(reported.size(), sizes.size());
    EXPECT_EQ(rec.events[lib].percent, 100);
    // The drivers run after the copy has reached 100 %, one after the other, each waited for.
    const size_t screen = rec.index_of("Installing NORU Screen Capture...");
    const size_t audio = rec.index_of("Installing NORU Audio Capture...");
    const size_t clean = rec.index_of("Cleaning up desktop icons...");
    ASSERT_LT(lib, screen);
    EXPECT_FALSE(rec.events[screen].screen_ran);
    EXPECT_TRUE(rec.events[audio].screen_ran);
    EXPECT_FALSE(rec.events[audio].audio_ran);
    EXPECT_TRUE(rec.events[clean].audio_ran);
    EXPECT_FALSE(rec.events.back().is_step);
    EXPECT_EQ(rec.events.back().percent, 100);
    EXPECT_EQ(rec.events.back().text, "Finish");

    for (const auto& [rel, content] : files) {
        const auto src = fs::u8path(pjoin({room.payload, rel}));
        const auto dst = fs::u8path(pjoin({room.dest, rel}));
        EXPECT_EQ(read_file(dst.u8string()), content) << rel;
        EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src)) << rel;
    }
    EXPECT_TRUE(fs::is_directory(fs::u8path(pjoin({room.dest, "log"}))));
    EXPECT_EQ(read_file(pjoin({room.folder(SF::common_desktop), "Norudesk.lnk"})), "shortcut");
    EXPECT_EQ(read_file(pjoin({room.folder(SF::common_startup), "Norustart.bat"})),
              files["Norustart.bat"]);
    EXPECT_EQ(
        fs::last_write_time(fs::u8path(pjoin({room.folder(SF::common_startup), "Norustart.bat"}))),
        fs::last_write_time(fs::u8path(pjoin({room.payload, "Norustart.bat"}))));
}

TEST_F(InstallJob, OverAnEarlierInstallReplacesFilesAndLeavesExtras) {
    PayloadRoom room;
    const std::string src = room.add(pjoin({"img", "logo.png"}), "new logo");
    pf::make_dirs(pjoin({room.dest, "img", "old"}));
    write_file(pjoin({room.dest, "img", "logo.png"}), "old logo, longer than the new one");
    write_file(pjoin({room.dest, "img", "old", "keep.txt"}), "kept");
    write_file(pjoin({room.dest, "client_profile.json"}), "{}");

    auto r = ins::run_install(room.setup(), {});
    ASSERT_TRUE(r.ok) << r.message;  // no drivers, no shortcut: skipped without a word
    const std::string dst = pjoin({room.dest, "img", "logo.png"});
    EXPECT_EQ(read_file(dst), "new logo");
    EXPECT_EQ(fs::last_write_time(fs::u8path(dst)), fs::last_write_time(fs::u8path(src)));
    EXPECT_EQ(read_file(pjoin({room.dest, "img", "old", "keep.txt"})), "kept");
    EXPECT_EQ(read_file(pjoin({room.dest, "client_profile.json"})), "{}");
}

TEST_F(InstallJob, ShortcutAndStartupBatchPlacement) {
    enum class Common { writable, unusable, same_as_user };
    struct Case {
        const char* name;
        Common common;
    } cases[] = {
        {"all-users folders writable", Common::writable},
        {"all-users folders unusable", Common::unusable},
        // A profile whose two desktops are one folder keeps the shortcut just placed there.
        {"one folder for both desktops", Common::same_as_user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadRoom room;
        room.add("Norudesk.lnk", "link");
        room.add("Norustart.bat", "bat");
        // The user's own earlier shortcut, with other content than the new one.
        pf::make_dirs(room.folder(SF::desktop));
        write_file(pjoin({room.folder(SF::desktop), "Norudesk.lnk"}), "old user link");
        if (c.common == Common::unusable) {
            // Folders no one can create: their parent is a file.
            write_file(room.t.file("file"), "x");
            room.folders[SF::common_desktop] = pjoin({room.t.file("file"), "desk"});
            room.folders[SF::common_startup] = pjoin({room.t.file("file"), "start"});
        } else if (c.common == Common::same_as_user) {
            // The same folder under another spelling, as a redirected desktop shows it.
            room.folders[SF::common_desktop] = pjoin({room.folder(SF::desktop), "."});
        }
        auto r = ins::run_install(room.setup(), {});
        ASSERT_TRUE(r.ok) << r.message;
        const std::string user_link = pjoin({room.folder(SF::desktop), "Norudesk.lnk"});
        const std::string user_bat = pjoin({room.folder(SF::startup), "Norustart.bat"});
        switch (c.common) {
            case Common::writable:
                EXPECT_EQ(read_file(pjoin({room.folder(SF::common_desktop), "Norudesk.lnk"})),
                          "link");
                EXPECT_FALSE(exists(user_link));
                EXPECT_EQ(read_file(pjoin({room.folder(SF::common_startup), "Norustart.bat"})),
                          "bat");
                EXPECT_FALSE(exists(user_bat));
                break;
            case Common::unusable:
                EXPECT_EQ(read_file(user_link), "link");
                EXPECT_EQ(read_file(user_bat), "bat");
                break;
            case Common::same_as_user:
                EXPECT_EQ(read_file(user_link), "link");
                break;
        }
    }
}

TEST_F(InstallJob, DesktopCleanupRemovesOnlyTheCaptureShortcuts) {
    PayloadRoom room;
    room.add("Norudesk.lnk", "link");
    const std::vector<std::string> gone = {"Screen Capturer Recorder.lnk",
                                           "NORU-Screen Recorder.LNK", "my noru screen tool.lnk"};
    const std::vector<std::string> kept = {"Firefox.lnk", "capturer notes.txt",
                                           "Screen Recorder.lnk"};
    for (SF f : {SF::desktop, SF::common_desktop}) {
        pf::make_dirs(room.folder(f));
        for (const auto& n : gone) write_file(pjoin({room.folder(f), n}), "x");
        for (const auto& n : kept) write_file(pjoin({room.folder(f), n}), "x");
    }
    auto r = ins::run_install(room.setup(), {});
    ASSERT_TRUE(r.ok) << r.message;
    for (SF f : {SF::desktop, SF::common_desktop}) {
        for (const auto& n : gone) EXPECT_FALSE(exists(pjoin({room.folder(f), n}))) << n;
        for (const auto& n : kept) EXPECT_TRUE(exists(pjoin({room.folder(f), n}))) << n;
    }
    EXPECT_TRUE(exists(pjoin({room.folder(SF::common_desktop), "Norudesk.lnk"})));
}

TEST_F(InstallJob, FailuresEndTheRunWithTheirMessage) {
    {
        PayloadRoom room;
        noru::platform::remove_tree(room.payload);
        Recorder rec;
        auto r = ins::run_install(room.setup(), rec.hooks(room));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Không tìm thấy payload: " + room.payload);
        EXPECT_TRUE(rec.events.empty());
    }
    {
        // A copy that cannot be written (the destination's parent is a file): the system's
        // message, and no later step runs.
        PayloadRoom room;
        room.add("a.txt", "a");
        room.add_driver(ins::SCREEN_DRIVER);
        write_file(room.t.file("plain"), "x");
        auto s = room.setup();
        s.dest_dir = pjoin({room.t.file("plain"), "dest"});
        Recorder rec;
        auto r = ins::run_install(s, rec.hooks(room));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.rfind("Error: ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find(s.dest_dir), std::string::npos) << r.message;
        EXPECT_EQ(rec.steps(), std::vector<std::string>{"Transferring data..."});
        EXPECT_FALSE(room.driver_ran(ins::SCREEN_DRIVER));
    }
    {
        // An earlier installation's file in use no longer fails the copy: the new files are
        // staged beside it and swapped in whole (here a folder stands where a file goes).
        PayloadRoom room;
        room.add("Norudesk.exe", "agent");
        pf::make_dirs(pjoin({room.dest, "Norudesk.exe", "busy"}));
        auto r = ins::run_install(room.setup(), {});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(read_file(pjoin({room.dest, "Norudesk.exe"})), "agent");
    }
    {
        // Neither desktop can take the shortcut.
        PayloadRoom room;
        room.add("Norudesk.lnk", "link");
        write_file(room.t.file("file"), "x");
        room.folders[SF::common_desktop] = pjoin({room.t.file("file"), "a"});
        room.folders[SF::desktop] = pjoin({room.t.file("file"), "b"});
        auto r = ins::run_install(room.setup(), {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.rfind("Error: ", 0), 0u) << r.message;
    }
}

}  // namespace
