// Finding the agent's own players in a process table: a table of made-up processes, so every
// rule can be met and missed on any system.
#include <gtest/gtest.h>

#include "media/process_markers.h"
#include "platform/process_tree.h"

namespace noru::media {
namespace {

using platform::ProcessInfo;

ProcessInfo proc(uint32_t pid, const std::string& name, std::vector<std::string> argv = {},
                 std::map<std::string, std::string> env = {}, unsigned session = 1,
                 uint32_t ppid = 1) {
    ProcessInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = name;
    p.argv = std::move(argv);
    p.env = std::move(env);
    p.session = session;
    return p;
}

const std::map<std::string, std::string> kStream{{"NORU_STREAM", "1"}};

TEST(StreamViewerTest, NameSessionAndMarkerAllCount) {
    struct Case {
        const char* what;
        ProcessInfo p;
        std::optional<unsigned> session;
        bool expected;
    };
    const Case cases[] = {
        {"mpv of this session", proc(10, "mpv", {}, kStream, 1), 1u, true},
        {"ffplay.exe in capitals", proc(11, "FFPLAY.EXE", {}, kStream, 1), 1u, true},
        {"a name holding mpv", proc(12, "mpv-wrapper", {}, kStream, 1), 1u, true},
        {"another session", proc(13, "mpv.exe", {}, kStream, 2), 1u, false},
        // The agent's own session reads 0 when its query fails; another process's failed
        // query must not match that.
        {"session not readable", proc(15, "mpv.exe", {}, kStream, platform::kNoSession), 0u, false},
        {"no session test here", proc(14, "mpv", {}, kStream, 7), std::nullopt, true},
        {"no marker", proc(15, "mpv", {}, {}, 1), 1u, false},
        {"marker not 1", proc(16, "ffplay", {}, {{"NORU_STREAM", "0"}}, 1), 1u, false},
        {"the media marker", proc(17, "mpv", {}, {{"NORU_MEDIA", "1"}}, 1), 1u, false},
        {"ffmpeg receiver", proc(18, "ffmpeg", {}, kStream, 1), 1u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_stream_viewer(c.p, c.session), c.expected) << c.what;

    std::vector<ProcessInfo> table{proc(1, "init"), proc(13, "mpv.exe", {}, kStream, 2),
                                   proc(18, "ffmpeg", {}, kStream, 1)};
    EXPECT_FALSE(any_stream_viewer(table, 1u));
    table.push_back(proc(20, "ffplay", {}, kStream, 1));
    EXPECT_TRUE(any_stream_viewer(table, 1u));
}

TEST(MarkedMediaPlayerTest, CommandLineOrEnvironmentMarksOnlyMpv) {
    struct Case {
        const char* what;
        ProcessInfo p;
        bool expected;
    };
    const Case cases[] = {
        {"title on the command line", proc(1, "mpv", {"mpv", "a.mp4", "--title=NORU_MEDIA"}), true},
        {"environment", proc(2, "mpv.exe", {"mpv", "a.mp4"}, {{"NORU_MEDIA", "1"}}), true},
        {"image name in capitals", proc(3, "MPV.EXE", {"mpv", "--title=NORU_MEDIA"}), true},
        {"the student's own mpv", proc(4, "mpv", {"mpv", "film.mkv"}), false},
        {"the screen viewer", proc(5, "mpv", {"mpv", "-", "--title=View_stream"}, kStream), false},
        {"not exactly mpv", proc(6, "mpv-helper", {"x", "NORU_MEDIA"}, {{"NORU_MEDIA", "1"}}),
         false},
        {"marker value 0", proc(7, "mpv", {"mpv"}, {{"NORU_MEDIA", "0"}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_marked_media_player(c.p), c.expected) << c.what;

    ProcessInfo line_only = proc(8, "mpv");
    line_only.cmdline = "/usr/bin/mpv x --title=NORU_MEDIA";  // arguments unknown
    EXPECT_TRUE(is_marked_media_player(line_only));

    std::vector<ProcessInfo> table;
    for (const Case& c : cases) table.push_back(c.p);
    EXPECT_EQ(marked_media_players(table), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(SampleViewerTest, FoundByItsInputAddress) {
    struct Case {
        const char* what;
        ProcessInfo p;
        bool expected;
    };
    const Case cases[] = {
        {"the viewer", proc(1, "ffplay", {"ffplay", "-i", "udp://239.0.0.1:60000?pkt_size=1316"}),
         true},
        {"another agent's, in capitals",
         proc(2, "FFPLAY.EXE", {"ffplay", "-i", "UDP://239.0.0.1:60000"}), true},
        {"the copy port", proc(3, "ffplay", {"ffplay", "-i", "udp://239.0.0.1:60010"}), false},
        {"the sender", proc(4, "ffmpeg", {"ffmpeg", "udp://239.0.0.1:60000?pkt_size=1316"}), false},
        {"an area viewer", proc(5, "ffplay", {"ffplay", "-i", "udp://@239.10.10.20:1235"}), false},
        {"details unreadable", proc(6, "ffplay"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_sample_viewer(c.p), c.expected) << c.what;
    std::vector<ProcessInfo> table;
    for (const Case& c : cases) table.push_back(c.p);
    EXPECT_EQ(sample_viewers(table), (std::vector<uint32_t>{1, 2}));
}

TEST(ProcessTreeTest, DescendantsDeepestFirstAndLoopsEnd) {
    // 10 -> 11 -> 12 -> 13, 10 -> 14; 20 unrelated; 30 <-> 31 a loop of reused ids.
    std::vector<ProcessInfo> table{proc(10, "a", {}, {}, 0, 1),  proc(11, "b", {}, {}, 0, 10),
                                   proc(12, "c", {}, {}, 0, 11), proc(13, "d", {}, {}, 0, 12),
                                   proc(14, "e", {}, {}, 0, 10), proc(20, "f", {}, {}, 0, 1),
                                   proc(30, "g", {}, {}, 0, 31), proc(31, "h", {}, {}, 0, 30)};
    EXPECT_EQ(platform::descendants_of(10, table), (std::vector<uint32_t>{13, 12, 11, 14}));
    EXPECT_TRUE(platform::descendants_of(20, table).empty());
    EXPECT_EQ(platform::descendants_of(30, table), (std::vector<uint32_t>{31}));
}

}  // namespace
}  // namespace noru::media
