// Locating the media programs and starting them with the process markers.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "media/media_tools.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// A program's file name as the search path holds it (Windows finds "x" as "x.exe").
std::string program_file(const std::string& name) {
    return platform::is_windows ? name + ".exe" : name;
}

void make_file(const std::string& path, bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    test::write_file(path, "#!/bin/sh\nexit 0\n");
    if (executable) chmod(path.c_str(), 0755);
}

TEST(FindMediaTool, BundledCopiesComeFirstWhenAsked) {
    test::TempDir res;
    make_file(res.file("ffmpeg/bin/ffmpeg.exe"));
    make_file(res.file("ffmpeg/bin/ffplay.exe"));
    make_file(res.file("mpv/mpv.exe"));
    ToolSearch s{res.path(), true, true};
    EXPECT_EQ(find_media_tool(MediaTool::ffmpeg, s), res.file("ffmpeg/bin/ffmpeg.exe"));
    EXPECT_EQ(find_media_tool(MediaTool::ffplay, s), res.file("ffmpeg/bin/ffplay.exe"));
    // mpv.exe beside the program wins over mpv\mpv.exe.
    EXPECT_EQ(find_media_tool(MediaTool::mpv, s), res.file("mpv/mpv.exe"));
    make_file(res.file("mpv.exe"));
    EXPECT_EQ(find_media_tool(MediaTool::mpv, s), res.file("mpv.exe"));
}

TEST(FindMediaTool, SearchPathWhenNoBundledCopy) {
    test::TempDir res, bin;
    make_file(bin.file(program_file("ffplay")), true);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    platform::env_set("PATH", bin.path());
    ToolSearch bundled{res.path(), true, true};
    ToolSearch plain{res.path(), false, true};
    ToolSearch nowhere{res.path(), true, false};
    // A bundled copy is not looked at unless asked for.
    make_file(res.file("ffmpeg/bin/ffplay.exe"));
    std::string with_bundled = find_media_tool(MediaTool::ffplay, bundled);
    std::string from_path = find_media_tool(MediaTool::ffplay, plain);
    std::string missing = find_media_tool(MediaTool::mpv, plain);
    std::string none = find_media_tool(MediaTool::ffmpeg, nowhere);
    platform::env_set("PATH", saved);
    EXPECT_EQ(with_bundled, res.file("ffmpeg/bin/ffplay.exe"));
    EXPECT_EQ(from_path, bin.file(program_file("ffplay")));
    EXPECT_EQ(missing, "");
    EXPECT_EQ(none, "");
}

TEST(FindMediaTool, DefaultSearchFindsTheInstalledPrograms) {
    // Bundled copies are a Windows layout; here the search path serves.
    EXPECT_EQ(default_tool_search().bundled_first, platform::is_windows);
    EXPECT_EQ(default_tool_search().resource_dir, platform::executable_dir());
    if (platform::is_windows)
        GTEST_SKIP()
            << "no Windows build of ffmpeg, ffplay or mpv here (the packager supplies them)";
    EXPECT_EQ(find_ffmpeg(), platform::find_in_path("ffmpeg"));
    EXPECT_FALSE(find_ffmpeg().empty());
    EXPECT_FALSE(find_ffplay().empty());
    EXPECT_FALSE(find_mpv().empty());
}

TEST(StartMediaTool, MarkerIsVisibleInTheProcessTable) {
    struct Case {
        MediaMarker marker;
        const char* present;
        const char* absent;
    } cases[] = {
        {MediaMarker::stream, NORU_STREAM_ENV, NORU_MEDIA_ENV},
        {MediaMarker::media, NORU_MEDIA_ENV, NORU_STREAM_ENV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present);
        platform::ProcessOptions o;
        // A real ffmpeg that runs until stopped; on Windows, where there is none here, the
        // test helper that sleeps (the marker does not depend on the program).
        if (platform::is_windows)
            o.args = {test::bin_dir() + "/noru_pchild.exe", "sleep", "30000"};
        else
            o.args = {find_ffmpeg(), "-nostdin", "-loglevel",
                      "quiet",       "-re",      "-f",
                      "lavfi",       "-i",       "anullsrc=r=8000:cl=mono",
                      "-t",          "30",       "-f",
                      "null",        "-"};
        o.out = platform::Stdio::null();
        o.err = platform::Stdio::null();
        std::string err;
        auto p = start_media_tool(o, c.marker, &err);
        ASSERT_TRUE(p) << err;
        std::optional<platform::ProcessInfo> info;
        test::wait_until(
            [&] {
                info = platform::process_info(p->pid(), platform::pf_env);
                return info && info->env.count(c.present);
            },
            std::chrono::milliseconds(5000));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->env[c.present], "1");
        EXPECT_EQ(info->env.count(c.absent), 0u);
        p->terminate_then_kill(2000);
        EXPECT_FALSE(p->running());
    }
}

TEST(StartMediaTool, MissingProgramFails) {
    platform::ProcessOptions o;
    std::string err;
    EXPECT_EQ(start_media_tool(o, MediaMarker::stream, &err), nullptr);
    EXPECT_FALSE(err.empty());
    o.args = {"/nonexistent/ffplay"};
    EXPECT_EQ(start_media_tool(o, MediaMarker::none, &err), nullptr);
}

}  // namespace
}  // namespace noru

namespace noru {
namespace {

// A helper process that started one of its own: killing the tree ends both.
TEST(KillTree, EndsTheProcessAndWhatItStarted) {
    const std::string helper = platform::path_join(
        test::bin_dir(), platform::is_windows ? "noru_pchild.exe" : "noru_pchild");
    platform::ProcessOptions o;
    o.args = {helper, "spawn", helper, "2", "sleep", "30000", "sleep", "30000"};
    o.in = platform::Stdio::null();
    o.out = platform::Stdio::pipe();
    o.err = platform::Stdio::null();
    std::unique_ptr<platform::Process> parent = platform::Process::start(o);
    ASSERT_TRUE(parent);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && parent->read_stdout(&c, 1) == 1) line += c;
    const uint32_t child = static_cast<uint32_t>(std::stoul(line));
    ASSERT_TRUE(platform::process_alive(child));
    kill_tree_and_forget(parent);
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(platform::wait_process_gone(child, 3000));
}

}  // namespace
}  // namespace noru
