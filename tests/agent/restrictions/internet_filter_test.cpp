// The filtering proxy against real clients (curl, raw sockets) and real servers on loopback.
#include "restrictions/internet_filter.h"

#include <cctype>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "platform/net.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace pf = noru::platform;
namespace rs = noru::restrictions;
using noru::test::HttpRoute;
using noru::test::HttpTestServer;

namespace {

const std::string kRefusal = "HTTP/1.1 403 Forbidden\r\nContent-Length:0\r\n\r\n";
const std::string kTunnel = "HTTP/1.1 200 Connection established\r\n\r\n";

struct HostCase {
    const char* host;
    std::vector<std::string> allow, block;
    bool allowed;
};

TEST(AllowedHost, AllowListWinsThenBlockListThenEverything) {
    const HostCase cases[] = {
        {"www.example.com", {}, {}, true},
        {"www.example.com", {"example"}, {}, true},
        {"WWW.EXAMPLE.COM", {"example"}, {}, true},
        {"news.site.org", {"example"}, {}, false},
        {"news.site.org", {"example", "site"}, {}, true},
        {"abc.de", {"c.d"}, {}, true},  // across a dot
        {"anything", {""}, {}, true},   // an empty keyword allows every host
        {"", {"a"}, {}, false},
        {"www.youtube.com", {}, {"youtube"}, false},
        {"www.vimeo.com", {}, {"youtube"}, true},
        {"anything", {}, {""}, false},                    // an empty keyword blocks every host
        {"games.example", {"example"}, {"games"}, true},  // the block list is not consulted
        {"site.test:8080", {"8080"}, {}, true},           // the port takes part
        {"site.test:8080", {}, {":80"}, false},
        {"site.test", {}, {":80"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.allowed, rs::allowed_host(c.host, c.allow, c.block))
            << c.host << " allow=" << c.allow.size() << " block=" << c.block.size();
}

struct RequestCase {
    const char* chunk;
    bool tunnel;
    const char* host;
    const char* name;
    int port;
};

TEST(ProxyRequest, RequestLineAndHostHeader) {
    const RequestCase cases[] = {
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", true, "example.com",
         "example.com", 443},
        {"CONNECT example.com:8443 HTTP/1.1\r\n\r\n", true, "example.com", "example.com", 8443},
        {"CONNECT   spaced.net:99   HTTP/1.0\r\n\r\n", true, "spaced.net", "spaced.net", 99},
        {"CONNECT example.com HTTP/1.1\r\n\r\n", true, "", "", 443},  // no port: no host
        {"CONNECT example.com:https HTTP/1.1\r\n\r\n", true, "", "", -1},
        {"CONNECT a:1:2 HTTP/1.1\r\n\r\n", true, "a", "a", 1},
        {"CONNECT a:70000 HTTP/1.1\r\n\r\n", true, "a", "a", -1},
        {"CONNECT a:5\r\n\r\n", true, "a", "a", 443},  // no "HTTP" after the target
        {"GET http://site.test/ HTTP/1.1\r\nHost: site.test\r\n\r\n", false, "site.test",
         "site.test", 80},
        {"GET / HTTP/1.1\r\nUser-Agent: x\r\nhOsT:   site.test:8080  \r\n\r\n", false,
         "site.test:8080", "site.test", 8080},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false, "a", "a", 80},
        {"GET / HTTP/1.1\r\nX-Host: a\r\n\r\n", false, "", "", 80},
        {"GET / HTTP/1.1\r\nHost: a:xx\r\n\r\n", false, "a:xx", "a", -1},
        {"connect example.com:443 HTTP/1.1\r\n\r\n", false, "", "", 80},  // the word is upper case
    };
    for (const auto& c : cases) {
        const auto r = rs::parse_proxy_request(c.chunk);
        EXPECT_EQ(c.tunnel, r.tunnel) << c.chunk;
        EXPECT_EQ(c.host, r.host) << c.chunk;
        EXPECT_EQ(c.name, r.name) << c.chunk;
        EXPECT_EQ(c.port, r.port) << c.chunk;
    }
}

// An origin that keeps the raw bytes of the one request it gets and answers it.
class RawOrigin {
  public:
    RawOrigin() : listener_(pf::TcpListener::listen("127.0.0.1", 0, 8, true)) {
        thread_ = std::thread([this] {
            auto s = listener_.accept(10000);
            if (!s.valid()) return;
            s.set_recv_timeout(5000);
            char buf[4096];
            while (!complete(received_)) {
                const long n = s.recv_some(buf, sizeof buf);
                if (n <= 0) break;
                received_.append(buf, static_cast<size_t>(n));
            }
            s.send_all(std::string(
                "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
            s.shutdown();
        });
    }
    ~RawOrigin() {
        listener_.close();
        thread_.join();
    }
    uint16_t port() const { return listener_.port(); }
    std::string received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

  private:
    // The headers and as many body bytes as their Content-Length names.
    static bool complete(const std::string& r) {
        const auto end = r.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::string lower = r.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto cl = lower.find("\r\ncontent-length:");
        const size_t body = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 17));
        return r.size() >= end + 4 + body;
    }
    pf::TcpListener listener_;
    std::thread thread_;
    std::string received_;
};

struct CurlResult {
    int code = -1;
    std::string out;
};

CurlResult curl(uint16_t proxy, std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "curl",       "-s", "--noproxy", "",
        "--max-time", "30", "-x",        "http://127.0.0.1:" + std::to_string(proxy)};
    args.insert(args.end(), extra.begin(), extra.end());
    CurlResult r;
    EXPECT_TRUE(pf::run_capture(args, &r.out, &r.code, 60000));
    return r;
}

// A raw client: sends `request`, returns everything it gets back until the proxy closes.
std::string exchange(uint16_t port, const std::string& request, const std::string& then = "") {
    auto s = pf::TcpSocket::connect("127.0.0.1", port, 2000);
    EXPECT_TRUE(s.valid());
    s.set_recv_timeout(8000);
    s.send_all(request);
    std::string got;
    char buf[4096];
    bool sent_then = then.empty();
    for (;;) {
        const long n = s.recv_some(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (!sent_then && got.size() >= kTunnel.size()) {
            s.send_all(then);
            sent_then = true;
        }
    }
    return got;
}

class Proxy : public testing::Test {
  protected:
    void start(std::vector<std::string> allow, std::vector<std::string> block) {
        proxy_ = std::make_unique<rs::FilterProxy>(std::move(allow), std::move(block), 0);
        std::string err;
        ASSERT_TRUE(proxy_->start(&err)) << err;
    }
    uint16_t port() const { return proxy_->port(); }
    std::unique_ptr<rs::FilterProxy> proxy_;
};

TEST_F(Proxy, PlainGetIsForwardedByteForByteAndRefusedHostGetsTheExactRefusal) {
    start({"127.0.0.1"}, {});
    RawOrigin origin;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/a/b?c=d";
    auto r = curl(port(), {"-H", "X-Test: one", "-A", "agent/1", url});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("hello", r.out);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    EXPECT_EQ("GET " + url + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUser-Agent: agent/1\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n"
                  "X-Test: one\r\n\r\n",
              origin.received());

    // The refusal, byte for byte, and then the connection is closed.
    const std::string req = "GET http://127.0.0.2:1/ HTTP/1.1\r\nHost: 127.0.0.2:1\r\n\r\n";
    EXPECT_EQ(kRefusal, exchange(port(), req));
    r = curl(port(), {"-i", "http://localhost.test:1/"});
    EXPECT_EQ(kRefusal, r.out);
}

TEST_F(Proxy, FirstChunkWithItsBodyBytesGoesOutUnchanged) {
    start({}, {"blocked"});
    RawOrigin origin;
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    const std::string body = std::string("a\0b\xff\r\n", 6) + "rest";
    const std::string request =
        "POST http://" + host + "/up HTTP/1.1\r\nX-Odd:  spaced  \r\nhOsT: " + host +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string answer = exchange(port(), request);
    EXPECT_NE(std::string::npos, answer.find("hello")) << answer;
    EXPECT_EQ(request, origin.received());
}

TEST_F(Proxy, TunnelIsEstablishedOrRefused) {
    start({}, {"127.0.0.2"});
    HttpTestServer origin;
    ASSERT_TRUE(origin.ok());
    origin.route("/t", HttpRoute(200, "through the tunnel"));
    // curl asks for a tunnel and speaks plain HTTP inside it.
    auto r = curl(port(), {"-p", origin.url("/t")});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("through the tunnel", r.out);
    EXPECT_EQ(std::vector<std::string>{"/t"}, origin.requests());

    // A raw CONNECT: the tunnel response comes first, then whatever the target says.
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    const std::string got = exchange(port(), "CONNECT " + target + " HTTP/1.1\r\n\r\n",
                                     "GET /t HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_GE(got.size(), kTunnel.size());
    EXPECT_EQ(kTunnel, got.substr(0, kTunnel.size()));
    EXPECT_NE(std::string::npos, got.find("through the tunnel"));

    const std::string blocked = "127.0.0.2:" + std::to_string(origin.port());
    EXPECT_EQ(kRefusal, exchange(port(), "CONNECT " + blocked + " HTTP/1.1\r\n\r\n"));
    r = curl(port(), {"-p", "http://127.0.0.2:" + std::to_string(origin.port()) + "/t"});
    EXPECT_NE(0, r.code);
}

TEST_F(Proxy, TargetWithoutPortHasNoHost) {
    // Block mode: the empty host passed the test once and the connection went to 0.0.0.0:443,
    // this computer's own services; now it is refused like a blocked host.
    start({}, {"blocked"});
    EXPECT_EQ(kRefusal, exchange(port(), "CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(kRefusal, exchange(port(), "GET / HTTP/1.1\r\nUser-Agent: x\r\n\r\n"));
    proxy_->stop();
    // Allow mode: the empty host holds no keyword.
    start({"127"}, {});
    EXPECT_EQ(kRefusal, exchange(port(), "CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n"));
}

TEST(ProxyTarget, TheProxyItselfAndEmptyHostsAreRefusedAndNamesResolvedOnce) {
    constexpr uint16_t kPort = 18081;
    const auto resolve = [](const std::string& name, std::string* address) {
        if (name == "nowhere.test") return false;
        *address = name == "localhost"   ? "127.0.0.1"
                   : name == "self.test" ? "127.0.0.1"  // a name that points back here
                   : name == "lan.test"  ? "192.168.1.20"
                                         : name;
        return true;
    };
    using V = rs::ProxyTarget::Verdict;
    struct Case {
        std::string chunk;
        std::vector<std::string> block;
        V verdict;
        const char* address;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:18081\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: :18081\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: localhost:18081\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: 0.0.0.0:18081\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: 127.9.8.7:18081\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: self.test:18081\r\n\r\n", {}, V::refuse, ""},
        {"CONNECT 127.0.0.1:18081 HTTP/1.1\r\n\r\n", {}, V::refuse, ""},
        {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", {}, V::refuse, ""},  // empty host
        {"GET / HTTP/1.1\r\n\r\n", {}, V::refuse, ""},
        {"GET / HTTP/1.1\r\nHost: lan.test:18081\r\n\r\n", {}, V::connect, "192.168.1.20"},
        {"GET / HTTP/1.1\r\nHost: 128.0.0.1:18081\r\n\r\n", {}, V::connect, "128.0.0.1"},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n", {}, V::connect, "127.0.0.1"},
        {"CONNECT self.test:443 HTTP/1.1\r\n\r\n", {}, V::connect, "127.0.0.1"},
        {"GET / HTTP/1.1\r\nHost: nowhere.test\r\n\r\n", {}, V::unreachable, ""},
        {"GET / HTTP/1.1\r\nHost: lan.test:http\r\n\r\n", {}, V::unreachable, ""},
        {"GET / HTTP/1.1\r\nHost: lan.test\r\n\r\n", {"lan"}, V::refuse, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        const auto t =
            rs::choose_proxy_target(rs::parse_proxy_request(c.chunk), {}, c.block, kPort, resolve);
        EXPECT_EQ(int(c.verdict), int(t.verdict));
        EXPECT_EQ(c.address, t.address);
    }
}

// One request for the proxy itself made it forward to itself again and again: 10,000 threads
// and every descriptor within two seconds. Each spelling now gets the refusal, and the proxy
// is left serving no one but the next real client.
TEST_F(Proxy, RequestsForTheProxyItselfAreRefusedAndLeaveNothingRunning) {
    start({}, {});
    const std::string p = std::to_string(port());
    for (const std::string& request :
         {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: :" + p + "\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: 0.0.0.0:" + p + "\r\n\r\n",
          "GET http://127.0.0.3:" + p + "/ HTTP/1.1\r\nHost: 127.0.0.3:" + p + "\r\n\r\n",
          "CONNECT 127.0.0.1:" + p + " HTTP/1.1\r\n\r\n",
          "CONNECT localhost:" + p + " HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(kRefusal, exchange(port(), request));
    }
    EXPECT_TRUE(noru::test::wait_until([&] { return proxy_->clients() == 0; },
                                       std::chrono::milliseconds(10000)))
        << proxy_->clients() << " connections still served";
    RawOrigin origin;
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    EXPECT_NE(std::string::npos,
              exchange(port(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n").find("hello"));
}

// Beyond its bound the proxy answers 503 and closes; a freed place is taken again.
TEST(ProxyBound, ClientsBeyondTheBoundGetBusyAndAFreedPlaceIsServedAgain) {
    constexpr int kBound = 4;
    rs::FilterProxy proxy({}, {}, 0, kBound);
    std::string err;
    ASSERT_TRUE(proxy.start(&err)) << err;
    // An upstream that never accepts: the kernel completes the connections, the tunnels stay.
    auto silent = pf::TcpListener::listen("127.0.0.1", 0, 64, true);
    ASSERT_TRUE(silent.valid());
    const std::string connect =
        "CONNECT 127.0.0.1:" + std::to_string(silent.port()) + " HTTP/1.1\r\n\r\n";
    const auto open_tunnel = [&] {
        auto s = pf::TcpSocket::connect("127.0.0.1", proxy.port(), 2000);
        s.set_recv_timeout(8000);
        s.send_all(connect);
        std::string got(kTunnel.size(), '\0');
        EXPECT_TRUE(s.recv_exact(got.data(), got.size()));
        EXPECT_EQ(kTunnel, got);
        return s;
    };
    std::vector<pf::TcpSocket> tunnels;
    for (int i = 0; i < kBound; ++i) tunnels.push_back(open_tunnel());
    EXPECT_EQ(kBound, proxy.clients());
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable\r\nContent-Length:0\r\n\r\n",
              exchange(proxy.port(), connect));
    tunnels.front().close();
    const std::chrono::milliseconds limit(10000);
    ASSERT_TRUE(noru::test::wait_until([&] { return proxy.clients() < kBound; }, limit));
    tunnels.push_back(open_tunnel());
    tunnels.clear();
    EXPECT_TRUE(noru::test::wait_until([&] { return proxy.clients() == 0; }, limit));
    proxy.stop();
}

TEST_F(Proxy, ManyConcurrentDownloadsArriveIntact) {
    start({}, {});
    HttpTestServer origin;
    ASSERT_TRUE(origin.ok());
    noru::test::TempDir dir;
    constexpr int kCount = 200;
    std::vector<std::string> args = {"--parallel", "--parallel-max", "200", "--fail"};
    for (int i = 0; i < kCount; ++i) {
        const std::string path = "/f" + std::to_string(i);
        // A request through a proxy names the whole URL as its target.
        origin.route(origin.url(path),
                     HttpRoute(200, noru::test::filler_bytes(64 * 1024 + i * 97,
                                                             static_cast<unsigned>(i + 1))));
        args.insert(args.end(), {origin.url(path), "-o", dir.file("f" + std::to_string(i))});
    }
    auto r = curl(port(), args);
    EXPECT_EQ(0, r.code) << r.out;
    int intact = 0;
    for (int i = 0; i < kCount; ++i)
        intact += noru::test::filler_bytes(64 * 1024 + i * 97, static_cast<unsigned>(i + 1)) ==
                  noru::test::read_file(dir.file("f" + std::to_string(i)));
    EXPECT_EQ(kCount, intact);
}

TEST_F(Proxy, StopWakesTheListenerAndFreesThePortAtOnce) {
    start({}, {});
    const uint16_t p = port();
    const auto t0 = std::chrono::steady_clock::now();
    proxy_->stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    // Well under the listener's one-second wait: the wake-up connection ended it.
    EXPECT_LT(took, std::chrono::milliseconds(900));
    EXPECT_FALSE(pf::TcpSocket::connect("127.0.0.1", p, 500).valid());
    std::string err;
    auto again = pf::TcpListener::listen("127.0.0.1", p, 8, true, &err);
    EXPECT_TRUE(again.valid()) << err;
}

TEST_F(Proxy, TakenPortLeavesNoListener) {
    auto holder = pf::TcpListener::listen("127.0.0.1", 0, 8, false);
    ASSERT_TRUE(holder.valid());
    rs::FilterProxy p({}, {}, holder.port());
    std::string err;
    EXPECT_FALSE(p.start(&err));
    EXPECT_FALSE(err.empty());
}

TEST_F(Proxy, IdleTunnelEndsAfterStop) {
    start({}, {});
    HttpTestServer origin;
    auto s = pf::TcpSocket::connect("127.0.0.1", port(), 2000);
    ASSERT_TRUE(s.valid());
    s.send_all("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
    std::string got(kTunnel.size(), '\0');
    s.set_recv_timeout(5000);
    ASSERT_TRUE(s.recv_exact(got.data(), got.size()));
    proxy_->stop();
    // The idle relay notices the stop within its next idle second and closes the tunnel.
    char c;
    EXPECT_EQ(0, s.recv_some(&c, 1));
}

}  // namespace
