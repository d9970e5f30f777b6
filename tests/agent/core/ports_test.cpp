// Picking the remote-control port pair of a session, against ports really held busy.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/ports.h"
#include "platform/net.h"

namespace noru {
namespace {

// A listener on the given port of every address, held for the life of the object.
platform::TcpListener hold(uint16_t port) {
    return platform::TcpListener::listen("0.0.0.0", port, 1, true);
}

TEST(PickPorts, PreferredPairWhenFreeArithmetic) {
    // The bases and the session number add up; the probe decides which step is free.
    std::vector<uint16_t> probed;
    auto all_free = [&](uint16_t p) {
        probed.push_back(p);
        return true;
    };
    EXPECT_EQ(pick_ports_for_session(3, all_free), PortPair(14003, 15003));
    EXPECT_EQ(probed, (std::vector<uint16_t>{14003, 15003}));
    // An image port that is taken moves both ports on by one step.
    auto img_busy = [](uint16_t p) { return p != 14003; };
    EXPECT_EQ(pick_ports_for_session(3, img_busy), PortPair(14004, 15004));
    auto ctrl_busy = [](uint16_t p) { return p != 15003 && p != 15004; };
    EXPECT_EQ(pick_ports_for_session(3, ctrl_busy), PortPair(14005, 15005));
    // Step 49 is the last one tried.
    auto late = [](uint16_t p) { return p >= 14052 && p < 15000 ? true : p >= 15052; };
    EXPECT_EQ(pick_ports_for_session(3, late), PortPair(14052, 15052));
    auto too_late = [](uint16_t p) { return p >= 14053 && p < 15000 ? true : p >= 15053; };
    EXPECT_EQ(pick_ports_for_session(3, too_late), PortPair(0, 0));
}

TEST(PickPorts, PortsMustStayBelow65535) {
    auto all_free = [](uint16_t) { return true; };
    // Both ports of a step must be below 65535; the control port reaches it first.
    EXPECT_EQ(pick_ports_for_session(50530, all_free), PortPair(64530, 65530));
    EXPECT_EQ(pick_ports_for_session(50534, all_free), PortPair(64534, 65534));
    EXPECT_EQ(pick_ports_for_session(50535, all_free), PortPair(0, 0));
    EXPECT_EQ(pick_ports_for_session(4000000000u, all_free), PortPair(0, 0));
}

class PickPortsReal : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ephemeral port the system just gave us is the image port of a made-up
        // session, so the test does not depend on 14000-15049 being free on this machine.
        busy_img_ = platform::TcpListener::listen("0.0.0.0", 0, 1, true);
        ASSERT_TRUE(busy_img_.valid());
        img_ = busy_img_.port();
        if (img_ < REMOTE_BASE_CTRL || img_ + 1000 + 50 >= 65535)
            GTEST_SKIP() << "ephemeral port " << img_;
        session_ = img_ - REMOTE_BASE_IMG;
    }
    platform::TcpListener busy_img_;
    uint16_t img_ = 0;
    unsigned session_ = 0;
};

TEST_F(PickPortsReal, BusyImagePortMovesToALaterStep) {
    PortPair got = pick_ports_for_session(session_);
    ASSERT_NE(got, PortPair(0, 0));
    EXPECT_GT(got.first, img_);
    EXPECT_EQ(got.second - got.first, REMOTE_BASE_CTRL - REMOTE_BASE_IMG);
}

TEST_F(PickPortsReal, BusyControlPortMovesToALaterStep) {
    busy_img_.close();  // only the control port of step 0 is held now
    uint16_t ctrl = static_cast<uint16_t>(img_ + (REMOTE_BASE_CTRL - REMOTE_BASE_IMG));
    platform::TcpListener busy_ctrl = hold(ctrl);
    if (!busy_ctrl.valid()) GTEST_SKIP() << "port " << ctrl << " is in use elsewhere";
    PortPair got = pick_ports_for_session(session_);
    ASSERT_NE(got, PortPair(0, 0));
    EXPECT_GT(got.second, ctrl);
    EXPECT_EQ(got.second - got.first, REMOTE_BASE_CTRL - REMOTE_BASE_IMG);
}

}  // namespace
}  // namespace noru
