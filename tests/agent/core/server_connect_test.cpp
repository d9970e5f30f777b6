// Connecting to the console: handshake on a real loopback listener, refusals, UUID failover,
// and the start-up pick with the dialog as a callback.
#include <thread>

#include "core/handshake.h"
#include "core/profile.h"
#include "core/server_connect.h"
#include "core/server_state.h"
#include "core_fixtures.h"

namespace noru {
namespace {

// A port on 127.0.0.1 that refuses connections: bound once by the system, then released.
uint16_t refused_port() {
    auto l = platform::TcpListener::listen("127.0.0.1", 0, 1, false);
    uint16_t p = l.port();
    l.close();
    return p;
}

class ServerConnect : public test::ProfileHome {
  protected:
    ConnectParams params() {
        ConnectParams p;
        p.connect_timeout_ms = 2000;
        p.retry_wait_ms = 20;
        p.handshake = [] { return std::string("hs01\n[CID]abc\n[HOST]PC\n[LOGIN]hs01\n"); };
        p.discover = [this](double, int) {
            ++discoveries;
            return discovered;
        };
        return p;
    }
    std::vector<DiscoveryEntry> discovered;
    int discoveries = 0;
};

TEST_F(ServerConnect, TryConnectSendsTheHandshakeWholeAndPrints) {
    test::LoopbackPeer peer;
    ConnectParams p = params();
    p.handshake = {};  // the real block, from this test's private profile
    ASSERT_TRUE(save_display_name("Nga"));
    const std::string expected = build_handshake_block();
    test::CaptureStdout cap;
    std::string err;
    platform::TcpSocket s = try_connect("127.0.0.1", peer.port(), p, &err);
    ASSERT_TRUE(s.valid()) << err;
    platform::TcpSocket in = peer.accept();
    ASSERT_TRUE(in.valid());
    std::string got = test::LoopbackPeer::read_n(in, expected.size());
    std::string printed = cap.text();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(printed, "🎉 Đã kết nối tới máy chủ 127.0.0.1:" + std::to_string(peer.port()) +
                           "\nHANDSHAKE SENT:\n" + expected + "\n");
}

TEST_F(ServerConnect, TryConnectRefusedGivesAnErrorAndPrintsNothing) {
    uint16_t port = refused_port();
    test::CaptureStdout cap;
    std::string err;
    platform::TcpSocket s = try_connect("127.0.0.1", port, params(), &err);
    EXPECT_FALSE(s.valid());
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(cap.text(), "");
}

TEST_F(ServerConnect, FailoverWithoutUuidRetriesTheSameAddress) {
    uint16_t dead = refused_port();
    ASSERT_TRUE(set_preferred_server("127.0.0.1", dead));
    StopSignal stop;
    ConnectParams p = params();
    p.stop = &stop;
    std::string ip = "127.0.0.1";
    uint16_t port = dead;
    test::CaptureStdout cap;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request();
    });
    platform::TcpSocket s = connect_with_failover(ip, port, p);
    stopper.join();
    std::string printed = cap.text();
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(discoveries, 0);
    EXPECT_EQ(port, dead);
    const std::string line = "❌ Không kết nối được 127.0.0.1:" + std::to_string(dead) + " → ";
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
    // Several attempts within the time, each printed.
    size_t count = 0;
    for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1))
        ++count;
    EXPECT_GE(count, 2u);
    EXPECT_EQ(printed.find("🔎"), std::string::npos);
}

TEST_F(ServerConnect, FailoverFindsTheSameUuidAtANewAddressAndRemembersIt) {
    test::LoopbackPeer peer;
    uint16_t dead = refused_port();
    ASSERT_TRUE(set_preferred_server("127.0.0.1", dead, "uuid-42", "Old"));
    discovered = {DiscoveryEntry{"127.0.0.9", 1, "Other", 50, "uuid-other"},
                  DiscoveryEntry{"127.0.0.1", peer.port(), "Phòng mới", 0, "uuid-42"}};
    std::string ip = "127.0.0.1";
    uint16_t port = dead;
    test::CaptureStdout cap;
    platform::TcpSocket s = connect_with_failover(ip, port, params());
    std::string printed = cap.text();
    ASSERT_TRUE(s.valid()) << printed;
    EXPECT_EQ(discoveries, 1);
    EXPECT_EQ(port, peer.port());
    const std::string ps = std::to_string(peer.port());
    EXPECT_NE(printed.find("❌ Không kết nối được 127.0.0.1:" + std::to_string(dead) + " → "),
              std::string::npos);
    EXPECT_NE(printed.find("🔎 Đang tìm lại server theo UUID đã lưu...\n"), std::string::npos);
    EXPECT_NE(printed.find("↪️ Tìm thấy server đúng UUID với IP mới: 127.0.0.1:" + ps +
                           "\n"),
              std::string::npos);
    auto pref = get_preferred_server();
    ASSERT_TRUE(pref);
    EXPECT_EQ(pref->port, peer.port());
    EXPECT_EQ(pref->uuid, "uuid-42");
    EXPECT_EQ(pref->name, "Phòng mới");
}

TEST_F(ServerConnect, FailoverWithUuidNotFoundWaitsAndTriesAgain) {
    uint16_t dead = refused_port();
    ASSERT_TRUE(set_preferred_server("127.0.0.1", dead, "uuid-42"));
    discovered = {DiscoveryEntry{"127.0.0.9", 1, "Other", 0, "uuid-other"}};
    StopSignal stop;
    ConnectParams p = params();
    p.stop = &stop;
    p.discover = [&](double, int) {
        if (++discoveries == 2) stop.request();
        return discovered;
    };
    std::string ip = "127.0.0.1";
    uint16_t port = dead;
    test::CaptureStdout cap;
    EXPECT_FALSE(connect_with_failover(ip, port, p).valid());
    std::string printed = cap.text();
    EXPECT_EQ(discoveries, 2);
    EXPECT_NE(printed.find("⏳ Chưa thấy server đúng UUID. Sẽ thử lại...\n"), std::string::npos);
    EXPECT_EQ(get_preferred_server()->port, dead);  // nothing rewritten
}

TEST_F(ServerConnect, ConnectToServerInstallsCurrentSockAndTakesThePeer) {
    test::LoopbackPeer peer;
    set_server("127.0.0.1", peer.port());
    set_current_sock(nullptr);
    test::CaptureStdout cap;
    ConnectionPtr c = connect_to_server(params());
    cap.text();
    ASSERT_TRUE(c);
    EXPECT_EQ(current_sock(), c);
    EXPECT_EQ(c->peer_ip(), "127.0.0.1");
    EXPECT_EQ(c->peer_port(), peer.port());
    EXPECT_EQ(server_ip(), "127.0.0.1");
    EXPECT_EQ(server_port(), peer.port());
    platform::TcpSocket in = peer.accept();
    ASSERT_TRUE(in.valid());
    // send_cmd_to_server goes out on the installed connection.
    ASSERT_TRUE(send_cmd_to_server("__raise_hand__"));
    std::string got = test::LoopbackPeer::read_until(in, "__raise_hand__\n");
    EXPECT_NE(got.find("[CMD]__raise_hand__\n"), std::string::npos);
    set_current_sock(nullptr);
}

TEST(SendCmd, FailureTexts) {
    set_current_sock(nullptr);
    std::string err;
    EXPECT_FALSE(send_cmd_to_server("x", &err));
    EXPECT_EQ(err, "Chưa kết nối máy chủ");

    test::LoopbackPeer peer;
    platform::TcpSocket s = platform::TcpSocket::connect("127.0.0.1", peer.port(), 2000);
    ASSERT_TRUE(s.valid());
    auto c = std::make_shared<Connection>(std::move(s), "127.0.0.1", peer.port());
    set_current_sock(c);
    c->close();
    EXPECT_FALSE(send_cmd_to_server("x", &err));
    EXPECT_EQ(err.rfind("Không gửi được lệnh: ", 0), 0u) << err;
    set_current_sock(nullptr);
}

class StartupPickTest : public test::ProfileHome {
  protected:
    StartupParams params() {
        StartupParams p;
        p.empty_wait_ms = 1;
        p.discover = [this](double t, int r) {
            EXPECT_DOUBLE_EQ(t, 2.0);
            EXPECT_EQ(r, 2);
            ++discoveries;
            return discoveries > empty_passes ? found : std::vector<DiscoveryEntry>{};
        };
        return p;
    }
    std::vector<DiscoveryEntry> found = {DiscoveryEntry{"10.0.0.5", 5000, "Phòng 1", 0, "u5"}};
    int empty_passes = 0;
    int discoveries = 0;
    int dialogs = 0;
};

TEST_F(StartupPickTest, RememberedServerIsUsedWithoutDiscovery) {
    ASSERT_TRUE(set_preferred_server("10.9.9.9", 7000));
    StartupPick r = pick_server_startup(
        [&](const auto&) {
            ++dialogs;
            return std::nullopt;
        },
        params());
    EXPECT_EQ(r.ip, std::optional<std::string>("10.9.9.9"));
    EXPECT_EQ(r.port, std::optional<uint16_t>(7000));
    EXPECT_FALSE(r.from_dialog);
    EXPECT_EQ(discoveries, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(server_ip(), "10.9.9.9");
}

TEST_F(StartupPickTest, RememberedServerWithPortZeroIsIgnored) {
    ordered_json p = ordered_json::object();
    p["preferred_server"] = {{"ip", "10.9.9.9"}, {"port", 0}};
    ASSERT_TRUE(save_profile(p));
    ServerChoice choice{"10.0.0.5", 5000, "u5", "Phòng 1", false};
    StartupPick r = pick_server_startup(
        [&](const auto&) {
            ++dialogs;
            return choice;
        },
        params());
    EXPECT_EQ(discoveries, 1);
    EXPECT_EQ(r.ip, std::optional<std::string>("10.0.0.5"));
}

TEST_F(StartupPickTest, ChoiceWithRememberIsSavedWithUuidAndName) {
    empty_passes = 2;
    test::CaptureStdout cap;
    StartupPick r = pick_server_startup(
        [&](const std::vector<DiscoveryEntry>& list) {
            ++dialogs;
            EXPECT_EQ(list, found);
            return std::optional<ServerChoice>(
                ServerChoice{"10.0.0.5", 5000, "u5", "Phòng 1", true});
        },
        params());
    std::string printed = cap.text();
    EXPECT_EQ(printed,
              "🔁 Chưa tìm thấy máy chủ nào, sẽ thử lại...\n"
              "🔁 Chưa tìm thấy máy chủ nào, sẽ thử lại...\n");
    EXPECT_EQ(discoveries, 3);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(r.from_dialog);
    EXPECT_EQ(r.port, std::optional<uint16_t>(5000));
    auto pref = get_preferred_server();
    ASSERT_TRUE(pref);
    EXPECT_EQ(pref->ip, "10.0.0.5");
    EXPECT_EQ(pref->uuid, "u5");
    EXPECT_EQ(pref->name, "Phòng 1");
    EXPECT_EQ(server_ip(), "10.0.0.5");
    EXPECT_EQ(server_port(), 5000);
}

TEST_F(StartupPickTest, ChoiceWithoutRememberIsNotSaved) {
    StartupPick r = pick_server_startup(
        [&](const auto&) {
            return std::optional<ServerChoice>(ServerChoice{"10.0.0.5", 5000, "u5", "", false});
        },
        params());
    EXPECT_TRUE(r.from_dialog);
    EXPECT_FALSE(get_preferred_server());
    EXPECT_FALSE(load_profile().contains("preferred_server"));
}

TEST_F(StartupPickTest, CancelEndsTheAttemptsAtOnce) {
    StartupPick r = pick_server_startup(
        [&](const auto&) {
            ++dialogs;
            return std::nullopt;
        },
        params());
    EXPECT_FALSE(r.ip);
    EXPECT_FALSE(r.port);
    EXPECT_FALSE(r.from_dialog);
    EXPECT_EQ(discoveries, 1);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(StartupPickTest, SixEmptyAttemptsGiveNothing) {
    empty_passes = 100;
    test::CaptureStdout cap;
    StartupPick r = pick_server_startup(
        [&](const auto&) {
            ++dialogs;
            return std::nullopt;
        },
        params());
    std::string printed = cap.text();
    EXPECT_FALSE(r.ip);
    EXPECT_EQ(discoveries, 6);
    EXPECT_EQ(dialogs, 0);
    size_t lines = 0;
    for (size_t at = printed.find("🔁"); at != std::string::npos; at = printed.find("🔁", at + 1))
        ++lines;
    EXPECT_EQ(lines, 6u);
}

}  // namespace
}  // namespace noru
