#include "platform/net.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace pf = noru::platform;
using namespace std::chrono_literals;

namespace {

// A connected pair on loopback: the client side and the listener's side.
struct Pair {
    pf::TcpListener listener;
    pf::TcpSocket client, server;
};

Pair connect_pair(const std::string& local = "") {
    Pair p;
    std::string err;
    p.listener = pf::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
    EXPECT_TRUE(p.listener.valid()) << err;
    p.client = pf::TcpSocket::connect("127.0.0.1", p.listener.port(), 5000, &err, local);
    EXPECT_TRUE(p.client.valid()) << err;
    p.server = p.listener.accept(5000, &err);
    EXPECT_TRUE(p.server.valid()) << err;
    return p;
}

}  // namespace

TEST(Tcp, ConnectAcceptAndBothDirections) {
    for (const std::string local : {"", "127.0.0.2"}) {
        SCOPED_TRACE(local);
        Pair p = connect_pair(local);
        ASSERT_TRUE(p.server.valid());
        EXPECT_EQ(local.empty() ? "127.0.0.1" : local, p.server.peer_address());
        EXPECT_EQ(p.client.local_port(), p.server.peer_port());
        EXPECT_EQ(p.listener.port(), p.client.peer_port());
        EXPECT_EQ("127.0.0.1", p.client.peer_address());

        ASSERT_TRUE(p.client.send_all(std::string("hello")));
        char buf[5];
        ASSERT_TRUE(p.server.recv_exact(buf, 5));
        EXPECT_EQ("hello", std::string(buf, 5));
        const std::string big(1 << 20, 'x');  // more than the socket buffers hold
        std::thread sender([&] { EXPECT_TRUE(p.server.send_all(big)); });
        std::string got(big.size(), '\0');
        EXPECT_TRUE(p.client.recv_exact(&got[0], got.size()));
        sender.join();
        EXPECT_EQ(big, got);

        // The peer's close reads as 0, and exact reads fail.
        p.server.close();
        EXPECT_TRUE(p.client.wait_readable(5000));
        EXPECT_EQ(0, p.client.recv_some(buf, sizeof buf));
        EXPECT_FALSE(p.client.recv_exact(buf, 1));
    }
}

TEST(Tcp, ConnectFailures) {
    std::string err;
    auto l = pf::TcpListener::listen("127.0.0.1", 0, 1, false, &err);
    ASSERT_TRUE(l.valid()) << err;
    const uint16_t port = l.port();
    l.close();
    auto s = pf::TcpSocket::connect("127.0.0.1", port, 5000, &err);
    EXPECT_FALSE(s.valid());
    EXPECT_FALSE(err.empty());
}

TEST(Tcp, ReceiveTimeoutGivesMinusTwo) {
    Pair p = connect_pair();
    ASSERT_TRUE(p.server.set_recv_timeout(100));
    char buf[8];
    std::string err;
    EXPECT_EQ(-2, p.server.recv_some(buf, sizeof buf, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(p.server.recv_exact(buf, 1));
    EXPECT_FALSE(p.server.wait_readable(50));
    // The socket still works after a timeout.
    ASSERT_TRUE(p.client.send_all(std::string("ok")));
    EXPECT_EQ(2, p.server.recv_some(buf, sizeof buf));
}

TEST(Tcp, ZeroTimeoutPollsTheSocket) {
    Pair p = connect_pair();
    EXPECT_FALSE(p.server.wait_readable(0));
    ASSERT_TRUE(p.client.send_all(std::string("x")));
    // Data on its way over loopback: a poll sees it without waiting once it is there.
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = p.server.wait_readable(0);
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
    char c;
    EXPECT_EQ(1, p.server.recv_some(&c, 1));
    EXPECT_FALSE(p.server.wait_readable(0));
    p.client.close();
    // The peer's end is readable too (recv gives 0).
    seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = p.server.wait_readable(0);
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
}

TEST(Tcp, ShutdownWakesABlockedReader) {
    Pair p = connect_pair();
    auto reader = std::async(std::launch::async, [&] {
        char buf[8];
        return p.server.recv_some(buf, sizeof buf);
    });
    std::this_thread::sleep_for(100ms);  // let it block
    p.server.shutdown();
    const bool woke = reader.wait_for(10s) == std::future_status::ready;
    if (!woke) p.client.close();  // release it so that the test fails instead of hanging
    ASSERT_TRUE(woke);
    const long n = reader.get();
    EXPECT_TRUE(n == 0 || n == -1) << n;
    EXPECT_FALSE(p.server.send_all(std::string("late")));
}

TEST(Tcp, ListenerAcceptTimeoutAndCloseFromAnotherThread) {
    std::string err;
    auto l = pf::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
    ASSERT_TRUE(l.valid()) << err;
    EXPECT_FALSE(l.accept(100, &err).valid());
    EXPECT_FALSE(err.empty());

    auto acceptor = std::async(std::launch::async, [&] { return l.accept(-1).valid(); });
    std::this_thread::sleep_for(100ms);  // let it block
    l.close();
    ASSERT_EQ(std::future_status::ready, acceptor.wait_for(10s));
    EXPECT_FALSE(acceptor.get());
    EXPECT_FALSE(l.valid());
    EXPECT_FALSE(l.accept(0).valid());
}

TEST(Tcp, PortBindableOnlyWhileFree) {
    std::string err;
    auto l = pf::TcpListener::listen("127.0.0.1", 0, 1, false, &err);
    ASSERT_TRUE(l.valid()) << err;
    const uint16_t port = l.port();
    EXPECT_FALSE(pf::tcp_port_bindable(port));
    // A second listener on the same port fails too.
    EXPECT_FALSE(pf::TcpListener::listen("127.0.0.1", port, 1, false, &err).valid());
    l.close();
    EXPECT_TRUE(pf::tcp_port_bindable(port));
}

TEST(Udp, SendReceiveAndTimeout) {
    std::string err;
    auto a = pf::UdpSocket::open(&err);
    auto b = pf::UdpSocket::open(&err);
    ASSERT_TRUE(a.valid() && b.valid()) << err;
    ASSERT_TRUE(a.bind("127.0.0.1", 0, &err)) << err;
    ASSERT_TRUE(b.bind("127.0.0.1", 0, &err)) << err;
    char buf[64];
    EXPECT_EQ(-2, b.recv_from(buf, sizeof buf, 100));

    const std::string msg = "WHO?";
    ASSERT_TRUE(a.send_to("127.0.0.1", b.local_port(), msg.data(), msg.size(), &err)) << err;
    std::string from;
    uint16_t from_port = 0;
    ASSERT_EQ(4, b.recv_from(buf, sizeof buf, 5000, &from, &from_port, &err)) << err;
    EXPECT_EQ(msg, std::string(buf, 4));
    EXPECT_EQ("127.0.0.1", from);
    EXPECT_EQ(a.local_port(), from_port);

    // A datagram larger than the buffer arrives cut, and the next one is whole.
    const std::string long_msg(100, 'L');
    ASSERT_TRUE(a.send_to("127.0.0.1", b.local_port(), long_msg.data(), long_msg.size()));
    ASSERT_TRUE(a.send_to("127.0.0.1", b.local_port(), msg.data(), msg.size()));
    EXPECT_EQ(10, b.recv_from(buf, 10, 5000));
    EXPECT_EQ(std::string(10, 'L'), std::string(buf, 10));
    EXPECT_EQ(4, b.recv_from(buf, sizeof buf, 5000));
}

// Broadcast is only switched on here; the datagram itself stays on loopback.
TEST(Udp, BroadcastAndMulticastOptions) {
    std::string err;
    auto s = pf::UdpSocket::open(&err);
    auto r = pf::UdpSocket::open(&err);
    ASSERT_TRUE(s.valid() && r.valid()) << err;
    EXPECT_TRUE(s.set_broadcast(true, &err)) << err;
    EXPECT_TRUE(s.set_reuse_address(true, &err)) << err;
    ASSERT_TRUE(r.bind("127.0.0.1", 0, &err)) << err;
    const std::string msg = "hi";
    ASSERT_TRUE(s.send_to("127.0.0.1", r.local_port(), msg.data(), msg.size(), &err)) << err;
    char buf[8];
    EXPECT_EQ(2, r.recv_from(buf, sizeof buf, 5000));

    EXPECT_TRUE(s.set_multicast_ttl(1, &err)) << err;
    EXPECT_TRUE(s.set_multicast_loop(true, &err)) << err;
    EXPECT_TRUE(s.set_multicast_interface("127.0.0.1", &err)) << err;
    err.clear();
    EXPECT_FALSE(s.set_multicast_interface("not-an-address", &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    EXPECT_FALSE(r.join_group("not-a-group", "", &err));
    EXPECT_FALSE(err.empty());
}

TEST(Udp, ClosedSocketFailsCleanly) {
    auto s = pf::UdpSocket::open();
    ASSERT_TRUE(s.valid());
    s.close();
    EXPECT_FALSE(s.valid());
    char buf[4];
    std::string err;
    EXPECT_EQ(-1, s.recv_from(buf, sizeof buf, 10, nullptr, nullptr, &err));
    EXPECT_FALSE(s.send_to("127.0.0.1", 9, buf, sizeof buf, &err));
    EXPECT_FALSE(s.set_broadcast(true));
}

// The errors of a connection that ended are told apart from the others.
TEST(Tcp, NormalCloseErrorsAreRecognised) {
    Pair p = connect_pair();
    ASSERT_TRUE(p.server.valid());
    // Unread data at the close makes the system reset the connection.
    ASSERT_TRUE(p.client.send_all(std::string("unread")));
    std::this_thread::sleep_for(100ms);
    p.server.close();
    std::string err;
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !p.client.send_all(std::string(4096, 'x'), &err);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(pf::is_normal_close(err)) << err;

    std::string closed_err;
    p.client.close();
    char buf[16];
    EXPECT_EQ(-1, p.client.recv_some(buf, sizeof buf, &closed_err));
    EXPECT_TRUE(pf::is_normal_close(closed_err)) << closed_err;

    struct Case {
        const char* err;
        bool normal;
    };
    const Case cases[] = {
        {"recv: timed out", false},
        {"send: timed out", false},
        {"cannot resolve nowhere.invalid: unknown host", false},
        {"", false},
        {"socket closed", true},
        {"connection closed", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::is_normal_close(c.err), c.normal) << c.err;
}

TEST(Udp, BufferSizesCanBeSet) {
    std::string err;
    pf::UdpSocket u = pf::UdpSocket::open(&err);
    ASSERT_TRUE(u.valid()) << err;
    EXPECT_TRUE(u.set_buffer_sizes(1000000, &err)) << err;
    u.close();
    EXPECT_FALSE(u.set_buffer_sizes(1000000, &err));
}
