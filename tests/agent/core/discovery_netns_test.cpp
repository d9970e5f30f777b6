// discover_servers with a real limited broadcast to UDP 9999, inside a network namespace
// that this test process makes for itself (needs root; label netns).
#include <sched.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/discovery.h"
#include "platform/net.h"
#include "platform/process.h"

namespace noru {
namespace {

bool run(const std::vector<std::string>& args) {
    std::string out;
    int code = -1;
    return platform::run_capture(args, &out, &code, 10000) && code == 0;
}

class DiscoveryBroadcast : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only this thread (and what it starts) moves into the new namespace: the host
        // network never sees the broadcast.
        if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace (needs root)";
        ASSERT_TRUE(run({"ip", "link", "set", "lo", "up"}));
        // The limited broadcast needs a route; lo is the only link here.
        ASSERT_TRUE(run({"ip", "route", "add", "255.255.255.255/32", "dev", "lo"}));
    }
};

TEST_F(DiscoveryBroadcast, DefaultRequestFindsTheRespondersOfBothPasses) {
    platform::UdpSocket responder = platform::UdpSocket::open();
    ASSERT_TRUE(responder.set_reuse_address(true));
    ASSERT_TRUE(responder.bind("0.0.0.0", DISCOVERY_PORT));
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread t([&] {
        char buf[64];
        while (!stop) {
            std::string from;
            uint16_t from_port = 0;
            long n = responder.recv_from(buf, sizeof buf, 100, &from, &from_port);
            if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != "WHO_IS_SERVER?") continue;
            int pass = ++requests;
            // The same console each pass with new fields, and one that gives no address.
            std::string a =
                "I_AM_SERVER;10.20.30.40;5000;name=pass" + std::to_string(pass) + ";prio=1";
            std::string b = "I_AM_SERVER;;6000;name=Phòng 2;uuid=u-2";
            responder.send_to(from, from_port, a.data(), a.size());
            responder.send_to(from, from_port, b.data(), b.size());
        }
    });
    std::vector<DiscoveryEntry> list = discover_servers();
    stop = true;
    t.join();
    EXPECT_EQ(requests.load(), 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (DiscoveryEntry{"10.20.30.40", 5000, "pass2", 1, ""}));
    EXPECT_EQ(list[1], (DiscoveryEntry{"127.0.0.1", 6000, "Phòng 2", 0, "u-2"}));
}

TEST_F(DiscoveryBroadcast, NoResponderGivesAnEmptyList) {
    EXPECT_TRUE(discover_servers(0.3, 2).empty());
}

}  // namespace
}  // namespace noru
