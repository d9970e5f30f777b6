// Broadcast and multicast delivery. Runs only inside a network namespace of its own, made by
// the test command (unshare -n), where loopback is the only interface: nothing leaves the
// machine.
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "platform/process.h"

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

namespace {

void ip(const std::vector<std::string>& args) {
    std::vector<std::string> cmd{"ip"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::string out;
    int code = -1;
    pf::run_capture(cmd, &out, &code, 10000);
}

// Takes the namespace's loopback away under a live connection: the peer is then gone without a
// word, as when the console loses power.
class VanishingPeer : public IsolatedNet {
  protected:
    void TearDown() override {
        ip({"link", "set", "lo", "up"});
        ip({"route", "add", "255.255.255.255/32", "dev", "lo"});
        ip({"route", "add", "224.0.0.0/4", "dev", "lo"});
    }
};

}  // namespace

TEST_F(VanishingPeer, DeadPeerDetectionEndsABlockedRead) {
    std::string err;
    auto l = pf::TcpListener::listen("127.0.0.1", 0, 1, true, &err);
    ASSERT_TRUE(l.valid()) << err;
    auto c = pf::TcpSocket::connect("127.0.0.1", l.port(), 2000, &err);
    ASSERT_TRUE(c.valid()) << err;
    auto peer = l.accept(2000, &err);
    ASSERT_TRUE(peer.valid()) << err;
    ASSERT_TRUE(c.set_dead_peer_detection(1, 1, 2, 2000));

    auto read = std::async(std::launch::async, [&c] {
        char b[16];
        return c.recv_some(b, sizeof b);
    });
    ip({"link", "set", "lo", "down"});
    // Without detection the read would wait for ever; with it, the probes go unanswered.
    bool woke = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!woke) c.shutdown();
    EXPECT_TRUE(woke) << "a read on a connection whose peer vanished stayed blocked";
    EXPECT_EQ(-1, read.get());
}
