// The media player with a real mpv under the test's X server: what the commands set is read
// back from mpv itself over the same IPC socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/media_commands.h"
#include "media/media_viewer.h"
#include "media_test_util.h"
#include "platform/local_ipc.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

// mpv's answer to one command on the player's socket ({"data": …, "error": …}).
nlohmann::json ask_mpv(const std::string& socket_path, const nlohmann::json& command) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return nullptr;
    }
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string msg = nlohmann::json{{"command", command}, {"request_id", 7}}.dump() + "\n";
    (void)!::write(fd, msg.data(), msg.size());
    std::string got;
    char buf[4096];
    // Events may come first; the answer carries the request id.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = got.find('\n')) != std::string::npos) {
            auto j = nlohmann::json::parse(got.substr(0, nl), nullptr, false);
            got.erase(0, nl + 1);
            if (j.is_object() && j.value("request_id", 0) == 7) {
                ::close(fd);
                return j;
            }
        }
    }
    ::close(fd);
    return nullptr;
}

nlohmann::json property(const std::string& name) {
    auto r = ask_mpv(media_viewer::current_endpoint(), {"get_property", name});
    return r.is_object() ? r["data"] : nullptr;
}

// Waits until the property reads as `pred` says (mpv applies a set asynchronously; on a
// loaded machine it may take seconds to load the file).
bool property_becomes(const std::string& name,
                      const std::function<bool(const nlohmann::json&)>& pred) {
    return test::wait_until([&] { return pred(property(name)); }, 20000ms);
}

bool near(const nlohmann::json& v, double want, double tol) {
    return v.is_number() && std::fabs(v.get<double>() - want) < tol;
}

class MediaViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::env_get("DISPLAY")) << "needs the test X server";
        clip_ = test::make_clip(dir_.path(), 30);
        ASSERT_FALSE(clip_.empty()) << "ffmpeg could not make a clip";
        media::media_seek_limiter().reset();
    }
    void TearDown() override { media_viewer::stop(); }
    test::TempDir dir_;
    std::string clip_;
};

TEST_F(MediaViewerTest, OpenSequenceReachesMpv) {
    test::run_media_command("__media_open__| " + clip_ + " | pos=12.5|spd=1.5|vol=40");
    ASSERT_NE(media_viewer::player_pid(), 0u);
    EXPECT_EQ(media_viewer::current_endpoint(), media_viewer::ipc_endpoint());
    EXPECT_TRUE(property_becomes("pause", [](auto& v) { return v == true; }));
    EXPECT_TRUE(property_becomes("speed", [](auto& v) { return near(v, 1.5, 1e-6); }));
    EXPECT_TRUE(property_becomes("volume", [](auto& v) { return near(v, 40, 1e-6); }));

    // The marker stands in the player's environment and on its command line.
    auto info = platform::process_info(media_viewer::player_pid());
    ASSERT_TRUE(info);
    EXPECT_TRUE(test::has_env(*info, "NORU_MEDIA", "1"));
    EXPECT_NE(info->cmdline.find("--title=NORU_MEDIA"), std::string::npos);

    test::run_media_command("__media_resume__");
    EXPECT_TRUE(property_becomes("pause", [](auto& v) { return v == false; }));
    test::run_media_command("__media_toggle__");
    EXPECT_TRUE(property_becomes("pause", [](auto& v) { return v == true; }));
    test::run_media_command("__media_speed__|0.75");
    EXPECT_TRUE(property_becomes("speed", [](auto& v) { return near(v, 0.75, 1e-6); }));
    test::run_media_command("__media_volume__|65");
    EXPECT_TRUE(property_becomes("volume", [](auto& v) { return near(v, 65, 1e-6); }));
    // mpv takes a position only once the file is loaded, which the open sequence does not
    // wait for (the byte-exact sequence is checked against the stand-in).
    ASSERT_TRUE(property_becomes("duration", [](auto& v) { return v.is_number(); }));
    test::run_media_command("__media_setpos__|12.5");
    EXPECT_TRUE(property_becomes("time-pos", [](auto& v) { return near(v, 12.5, 0.6); }))
        << property("time-pos");
    test::run_media_command("__media_seek__|-5");
    EXPECT_TRUE(property_becomes("time-pos", [](auto& v) { return near(v, 7.5, 0.6); }))
        << property("time-pos");
}

TEST_F(MediaViewerTest, TwoSetPositionsWithinOneSecondSeekOnce) {
    test::run_media_command("__media_open__|" + clip_);
    ASSERT_TRUE(property_becomes("duration", [](auto& v) { return v.is_number(); }));
    test::run_media_command("__media_setpos__|20");
    ASSERT_TRUE(property_becomes("time-pos", [](auto& v) { return near(v, 20, 0.6); }))
        << property("time-pos");
    test::run_media_command("__media_setpos__|4");
    std::this_thread::sleep_for(500ms);
    // Played on from 20 (by how much depends on the machine's load), never back to 4.
    const auto pos = property("time-pos");
    EXPECT_TRUE(pos.is_number() && pos.get<double>() >= 19.4) << pos;
    // A second later the next one is taken again.
    std::this_thread::sleep_for(1100ms);
    test::run_media_command("__media_setpos__|4");
    EXPECT_TRUE(property_becomes("time-pos", [](auto& v) { return near(v, 4, 0.6); }));
}

TEST_F(MediaViewerTest, OpenTwiceKillsTheFirstAndKeepsTheEndpoint) {
    media_viewer::open_url(clip_);
    const uint32_t first = media_viewer::player_pid();
    const std::string ep = media_viewer::current_endpoint();
    media_viewer::open_url(clip_);
    EXPECT_NE(media_viewer::player_pid(), first);
    EXPECT_EQ(media_viewer::current_endpoint(), ep);
    EXPECT_TRUE(platform::wait_process_gone(first, 3000));
    EXPECT_TRUE(property_becomes("path", [&](auto& v) { return v == clip_; }));
}

TEST_F(MediaViewerTest, StaleSocketFileIsReplaced) {
    // A plain file where the socket belongs, as a killed player may leave one.
    test::write_file(media_viewer::ipc_endpoint(), "stale");
    media_viewer::open_url(clip_);
    EXPECT_TRUE(property_becomes("pause", [](auto& v) { return v == false; }));
    media_viewer::stop();
    EXPECT_FALSE(std::filesystem::exists(media_viewer::ipc_endpoint()));
    EXPECT_EQ(media_viewer::current_endpoint(), "");
}

TEST_F(MediaViewerTest, StopEndsMarkedLeftoversAndSparesTheStudentsMpv) {
    auto start = [&](std::vector<std::string> extra, bool env_marker) {
        platform::ProcessOptions o;
        o.args = {"mpv",           "--idle=yes", "--force-window=no",
                  "--no-terminal", "--ao=null",  "--vo=null"};
        o.args.insert(o.args.end(), extra.begin(), extra.end());
        if (env_marker) o.extra_env.emplace_back("NORU_MEDIA", "1");
        o.in = o.out = o.err = platform::Stdio::null();
        return platform::Process::start(o);
    };
    auto by_title = start({"--title=NORU_MEDIA"}, false);  // an earlier agent's, by its line
    auto by_env = start({}, true);                         // … by its environment
    auto students = start({"--title=film"}, false);
    ASSERT_TRUE(by_title && by_env && students);
    // The table shows the command lines once the programs have replaced the forked copies.
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto i = platform::process_info(students->pid(), platform::pf_cmdline);
            return i && i->cmdline.find("--title=film") != std::string::npos;
        },
        2000ms));
    media_viewer::stop();
    EXPECT_TRUE(by_title->wait_for(3000));
    EXPECT_TRUE(by_env->wait_for(3000));
    EXPECT_TRUE(students->running());
    students->kill();
    students->wait_for(2000);
}

TEST_F(MediaViewerTest, CommandsAfterStopSendNothing) {
    media_viewer::open_url(clip_);
    media_viewer::stop();
    // No endpoint any more: a server listening where it was hears nothing.
    auto server = platform::LocalIpcServer::listen(media_viewer::ipc_endpoint());
    ASSERT_TRUE(server);
    test::run_media_command("__media_pause__");
    test::run_media_command("__media_setpos__|3");
    std::string msg;
    EXPECT_FALSE(server->next_message(&msg, 300)) << msg;
}

}  // namespace
}  // namespace noru
