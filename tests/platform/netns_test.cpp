// Broadcast and multicast delivery. Runs only inside a network namespace of its own, made by
// the test command (unshare -n), where loopback is the only interface: nothing leaves the
// machine.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/net.h"

namespace pf = noru::platform;

namespace {

// True when loopback is the only network interface (a namespace made for the test).
bool only_loopback() {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int count = 0;
    bool lo = false;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string n;
        name >> n;
        ++count;
        lo = lo || n == "lo";
    }
    return count == 1 && lo;
}

class IsolatedNet : public testing::Test {
  protected:
    void SetUp() override {
        if (!only_loopback()) GTEST_SKIP() << "needs a network namespace with loopback only";
    }
};

}  // namespace

TEST_F(IsolatedNet, LimitedBroadcastNeedsTheBroadcastOption) {
    std::string err;
    auto r = pf::UdpSocket::open(&err);
    ASSERT_TRUE(r.bind("0.0.0.0", 0, &err)) << err;
    auto s = pf::UdpSocket::open(&err);
    ASSERT_TRUE(s.valid()) << err;
    const std::string msg = "WHO_IS?";
    EXPECT_FALSE(s.send_to("255.255.255.255", r.local_port(), msg.data(), msg.size(), &err));
    ASSERT_TRUE(s.set_broadcast(true, &err)) << err;
    ASSERT_TRUE(s.send_to("255.255.255.255", r.local_port(), msg.data(), msg.size(), &err)) << err;
    char buf[32];
    ASSERT_EQ(static_cast<long>(msg.size()), r.recv_from(buf, sizeof buf, 5000));
    EXPECT_EQ(msg, std::string(buf, msg.size()));
}

TEST_F(IsolatedNet, MulticastReachesMembersOnly) {
    const std::string group = "239.255.42.99";
    std::string err;
    auto r = pf::UdpSocket::open(&err);
    ASSERT_TRUE(r.set_reuse_address(true, &err)) << err;
    ASSERT_TRUE(r.bind("0.0.0.0", 0, &err)) << err;
    ASSERT_TRUE(r.join_group(group, "127.0.0.1", &err)) << err;

    auto s = pf::UdpSocket::open(&err);
    ASSERT_TRUE(s.set_multicast_interface("127.0.0.1", &err)) << err;
    ASSERT_TRUE(s.set_multicast_ttl(1, &err)) << err;
    ASSERT_TRUE(s.set_multicast_loop(true, &err)) << err;
    const std::string msg = "frame";
    ASSERT_TRUE(s.send_to(group, r.local_port(), msg.data(), msg.size(), &err)) << err;
    char buf[32];
    std::string from;
    ASSERT_EQ(5, r.recv_from(buf, sizeof buf, 5000, &from));
    EXPECT_EQ(msg, std::string(buf, 5));
    EXPECT_EQ("127.0.0.1", from);

    // Once the group is left nothing more arrives.
    ASSERT_TRUE(r.leave_group(group, "127.0.0.1"));
    ASSERT_TRUE(s.send_to(group, r.local_port(), msg.data(), msg.size(), &err)) << err;
    EXPECT_EQ(-2, r.recv_from(buf, sizeof buf, 300));
}
