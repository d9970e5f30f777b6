// Discovery replies: parsing, sorting, and one real request/reply exchange on loopback.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/discovery.h"
#include "platform/net.h"

namespace noru {
namespace {

struct ParseCase {
    const char* what;
    std::string reply;
    std::optional<DiscoveryEntry> expected;
};

DiscoveryEntry entry(std::string ip, uint16_t port, std::string name, long long prio,
                     std::string uuid = "") {
    return DiscoveryEntry{std::move(ip), port, std::move(name), prio, std::move(uuid)};
}

TEST(DiscoveryParse, Table) {
    const std::string src = "10.0.0.7";
    const ParseCase cases[] = {
        {"full reply", "I_AM_SERVER;192.168.1.10;5000;name=Phòng 1;prio=10;uuid=abc-123",
         entry("192.168.1.10", 5000, "Phòng 1", 10, "abc-123")},
        {"empty address uses the source, default name from it", "I_AM_SERVER;;5000",
         entry("10.0.0.7", 5000, "Server @10.0.0.7", 0)},
        {"marker only", "I_AM_SERVER;", entry("10.0.0.7", 9999, "Server @10.0.0.7", 0)},
        {"letter in the port", "I_AM_SERVER;1.2.3.4;50a0",
         entry("1.2.3.4", 9999, "Server @1.2.3.4", 0)},
        {"blank in the port", "I_AM_SERVER;1.2.3.4; 5000",
         entry("1.2.3.4", 9999, "Server @1.2.3.4", 0)},
        {"leading zeros", "I_AM_SERVER;1.2.3.4;0005000",
         entry("1.2.3.4", 5000, "Server @1.2.3.4", 0)},
        {"port beyond range is not usable", "I_AM_SERVER;1.2.3.4;70000", std::nullopt},
        {"prio not a number", "I_AM_SERVER;1.2.3.4;1;prio=high",
         entry("1.2.3.4", 1, "Server @1.2.3.4", 0)},
        {"prio with sign and blanks", "I_AM_SERVER;1.2.3.4;1;prio= -3 ",
         entry("1.2.3.4", 1, "Server @1.2.3.4", -3)},
        {"prio with plus", "I_AM_SERVER;1.2.3.4;1;prio=+7",
         entry("1.2.3.4", 1, "Server @1.2.3.4", 7)},
        {"prio sign alone", "I_AM_SERVER;1.2.3.4;1;prio=-",
         entry("1.2.3.4", 1, "Server @1.2.3.4", 0)},
        {"empty name keeps the earlier one",
         "I_AM_SERVER;1.2.3.4;1;name=A;name=  ", entry("1.2.3.4", 1, "A", 0)},
        {"later field of a key wins",
         "I_AM_SERVER;1.2.3.4;1;name=A;prio=1;name=B;prio=2;uuid=x;uuid=y",
         entry("1.2.3.4", 1, "B", 2, "y")},
        {"empty uuid means none",
         "I_AM_SERVER;1.2.3.4;1;uuid=x;uuid= ", entry("1.2.3.4", 1, "Server @1.2.3.4", 0)},
        {"value is everything after the first =", "I_AM_SERVER;1.2.3.4;1;name=a=b",
         entry("1.2.3.4", 1, "a=b", 0)},
        {"unknown fields and fields without = ignored",
         "I_AM_SERVER;1.2.3.4;1;color=red;junk;NAME=X", entry("1.2.3.4", 1, "Server @1.2.3.4", 0)},
        {"surrounding blanks trimmed first", "I_AM_SERVER;1.2.3.4;80;name=Lab  \r\n",
         entry("1.2.3.4", 80, "Lab", 0)},
        {"invalid UTF-8 dropped",
         "I_AM_SERVER;1.2.3.4;80;name=L\xff"
         "ab",
         entry("1.2.3.4", 80, "Lab", 0)},
        {"no marker", "HELLO;1.2.3.4;80", std::nullopt},
        {"marker without separator", "I_AM_SERVER", std::nullopt},
        {"marker not at the start", " I_AM_SERVER;1.2.3.4;80", std::nullopt},
        {"marker is case-sensitive", "i_am_server;1.2.3.4;80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = parse_discovery_reply(c.reply, src);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->ip, c.expected->ip);
            EXPECT_EQ(got->port, c.expected->port);
            EXPECT_EQ(got->name, c.expected->name);
            EXPECT_EQ(got->prio, c.expected->prio);
            EXPECT_EQ(got->uuid, c.expected->uuid);
        }
    }
}

TEST(DiscoverySort, PrioThenNameThenIpAsText) {
    std::vector<DiscoveryEntry> v = {
        entry("10.0.0.9", 1, "Same", 5),
        entry("10.0.0.1", 1, "Low", 5),
        entry("10.0.0.10", 1, "Same", 5),
        entry("10.0.0.2", 1, "Zed", 10),
        entry("10.0.0.3", 1, "Neg", -1),
        entry("10.0.0.4", 1, "Ánh", 5),  // non-ASCII sorts after ASCII letters
    };
    sort_entries(v);
    std::vector<std::string> ips;
    for (auto& e : v) ips.push_back(e.ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.10", "10.0.0.9",
                                             "10.0.0.4", "10.0.0.3"}));
}

// A console stand-in on 127.0.0.1 that answers each request with the given datagrams.
class UdpResponder {
  public:
    explicit UdpResponder(std::vector<std::string> replies) : replies_(std::move(replies)) {
        sock_ = platform::UdpSocket::open();
        EXPECT_TRUE(sock_.bind("127.0.0.1", 0));
        thread_ = std::thread([this] {
            char buf[64];
            while (!stop_) {
                std::string from;
                uint16_t from_port = 0;
                long n = sock_.recv_from(buf, sizeof buf, 100, &from, &from_port);
                if (n <= 0) continue;
                if (std::string(buf, static_cast<size_t>(n)) != "WHO_IS_SERVER?") {
                    ++bad_requests;
                    continue;
                }
                ++requests;
                for (const auto& r : replies_) sock_.send_to(from, from_port, r.data(), r.size());
            }
        });
    }
    ~UdpResponder() {
        stop_ = true;
        thread_.join();
        sock_.close();
    }
    uint16_t port() const { return sock_.local_port(); }
    std::atomic<int> requests{0};
    std::atomic<int> bad_requests{0};

  private:
    std::vector<std::string> replies_;
    platform::UdpSocket sock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(DiscoverServers, SameAddressTwiceGivesOneEntryWithTheLaterFields) {
    UdpResponder r({"I_AM_SERVER;127.0.0.1;5000;name=First;prio=1", "garbage that is skipped",
                    "I_AM_SERVER;127.0.0.1;5000;name=Second;prio=2;uuid=u",
                    "I_AM_SERVER;;6000;prio=9"});
    auto list = discover_servers(0.3, 2, DiscoveryTarget{"127.0.0.1", r.port()});
    EXPECT_EQ(r.requests.load(), 2);
    EXPECT_EQ(r.bad_requests.load(), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], entry("127.0.0.1", 6000, "Server @127.0.0.1", 9));
    EXPECT_EQ(list[1], entry("127.0.0.1", 5000, "Second", 2, "u"));
}

TEST(DiscoverServers, NoReplyGivesAnEmptyList) {
    UdpResponder r({});
    auto list = discover_servers(0.2, 1, DiscoveryTarget{"127.0.0.1", r.port()});
    EXPECT_EQ(r.requests.load(), 1);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace noru
