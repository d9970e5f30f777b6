#include "restrictions/internet_filter.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/net.h"
#include "platform/web_filter.h"

namespace noru::restrictions {

struct FilterProxy::Shared {
    std::atomic<bool> stop{false};
    std::vector<std::string> allow, block;
    platform::TcpListener listener;
    uint16_t port = 0;
    int max_clients = kMaxProxyClients;
    std::atomic<int> clients{0};
};

namespace {

constexpr size_t kChunk = 65536;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trim_blanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A port number as the request writes it: digits, optionally with blanks and a sign around.
int port_number(const std::string& text) {
    const std::string t = trim_blanks(text);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i >= t.size() || t.size() - i > 9) return -1;
    for (size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return -1;
    const long v = std::stol(t);
    return v < 0 || v > 65535 ? -1 : static_cast<int>(v);
}

void parse_connect(const std::string& line, ProxyRequest* r) {
    size_t i = 7;  // after "CONNECT"
    while (i < line.size() && blank(line[i])) ++i;
    const size_t start = i;
    // Host: up to the first ":" or blank, and only when that ":" comes before digits.
    size_t e = start;
    while (e < line.size() && line[e] != ':' && !blank(line[e])) ++e;
    if (e > start && e + 1 < line.size() && line[e] == ':' &&
        std::isdigit(static_cast<unsigned char>(line[e + 1])))
        r->host = line.substr(start, e - start);
    r->name = r->host;
    // Port: from the target, when the line goes on with blanks and "HTTP" after it.
    size_t t = start;
    while (t < line.size() && !blank(line[t])) ++t;
    std::string target;
    size_t after = t;
    while (after < line.size() && blank(line[after])) ++after;
    if (t > start && after > t && line.compare(after, 4, "HTTP") == 0)
        target = line.substr(start, t - start);
    r->port = 443;
    const size_t c1 = target.find(':');
    if (c1 != std::string::npos) {
        const size_t c2 = target.find(':', c1 + 1);
        r->port = port_number(target.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1));
    }
}

void parse_plain(const std::string& chunk, ProxyRequest* r) {
    size_t pos = 0;
    while (pos <= chunk.size()) {
        size_t end = chunk.find("\r\n", pos);
        if (end == std::string::npos) end = chunk.size();
        if (end - pos >= 5 && lower_ascii(chunk.substr(pos, 5)) == "host:") {
            r->host = utf8_sanitize(trim_blanks(chunk.substr(pos + 5, end - pos - 5)));
            break;
        }
        pos = end + 2;
    }
    const size_t colon = r->host.find(':');
    r->name = r->host.substr(0, colon);
    r->port = colon == std::string::npos ? 80 : port_number(r->host.substr(colon + 1));
}

void relay(platform::TcpSocket& a, platform::TcpSocket& b, const std::atomic<bool>& stop) {
    a.set_recv_timeout(500);
    a.set_send_timeout(500);
    b.set_recv_timeout(500);
    b.set_send_timeout(500);
    for (bool open = true; open;) {
        const int ready = platform::wait_readable_either(a, b, 1000);
        if (ready < 0) break;
        if (ready == 0) {
            if (stop.load()) break;
            continue;
        }
        for (int side = 0; side < 2 && open; ++side) {
            if (!(ready & (1 << side))) continue;
            platform::TcpSocket& from = side == 0 ? a : b;
            platform::TcpSocket& to = side == 0 ? b : a;
            open = platform::forward_some(from, to, kChunk) > 0;
        }
    }
    a.close();
    b.close();
}

bool system_resolve(const std::string& name, std::string* address) {
    return platform::resolve_ipv4(name, address);
}

void serve_client(platform::TcpSocket client, std::shared_ptr<FilterProxy::Shared> shared) {
    struct Count {
        std::atomic<int>& n;
        ~Count() { --n; }
    } count{shared->clients};
    client.set_recv_timeout(3000);
    std::string chunk(kChunk, '\0');
    const long n = client.recv_some(chunk.data(), chunk.size());
    if (n <= 0) return;
    chunk.resize(static_cast<size_t>(n));

    const ProxyRequest req = parse_proxy_request(chunk);
    const ProxyTarget target =
        choose_proxy_target(req, shared->allow, shared->block, shared->port, system_resolve);
    if (target.verdict == ProxyTarget::Verdict::refuse) {
        client.send_all(kRefusalResponse, sizeof kRefusalResponse - 1);
        return;
    }
    // The tunnel is promised before the upstream exists: a failed connect shows as a closed
    // tunnel.
    if (req.tunnel && !client.send_all(kTunnelResponse, sizeof kTunnelResponse - 1)) return;
    if (target.verdict == ProxyTarget::Verdict::unreachable) return;
    auto upstream = platform::TcpSocket::connect(target.address, static_cast<uint16_t>(req.port),
                                                 5000, nullptr, "", platform::kProxyUpstreamMark);
    if (!upstream.valid()) return;
    if (!req.tunnel && !upstream.send_all(chunk)) return;
    relay(client, upstream, shared->stop);
}

std::vector<std::string> keyword_list(const nlohmann::json& list, const char* what) {
    std::vector<std::string> out;
    if (list.is_null()) return out;
    if (!list.is_array()) throw std::runtime_error(std::string(what) + " is not a list");
    for (const auto& k : list) {
        if (!k.is_string())
            throw std::runtime_error(std::string(what) + " keyword is not a string: " + k.dump());
        out.push_back(lower_ascii(k.get<std::string>()));
    }
    return out;
}

std::mutex g_mu;
std::unique_ptr<FilterProxy> g_proxy;

}  // namespace

bool allowed_host(const std::string& host, const std::vector<std::string>& allow,
                  const std::vector<std::string>& block) {
    const std::string h = lower_ascii(host);
    if (!allow.empty()) {
        for (const auto& k : allow)
            if (h.find(k) != std::string::npos) return true;
        return false;
    }
    for (const auto& k : block)
        if (h.find(k) != std::string::npos) return false;
    return true;
}

bool local_ipv4(const std::string& address) {
    const size_t dot = address.find('.');
    const std::string first = address.substr(0, dot);
    return dot != std::string::npos && (first == "127" || first == "0");
}

ProxyTarget choose_proxy_target(
    const ProxyRequest& req, const std::vector<std::string>& allow,
    const std::vector<std::string>& block, uint16_t proxy_port,
    const std::function<bool(const std::string&, std::string*)>& resolve) {
    ProxyTarget t;
    if (!allowed_host(req.host, allow, block) || req.name.empty()) return t;
    t.verdict = ProxyTarget::Verdict::unreachable;
    if (req.port < 0 || !resolve(req.name, &t.address)) {
        t.address.clear();
        return t;
    }
    // Any spelling of this computer at the proxy's own port ("localhost", "127.1", "0.0.0.0",
    // a name that resolves there) is the proxy.
    if (req.port == proxy_port && local_ipv4(t.address)) {
        t.verdict = ProxyTarget::Verdict::refuse;
        t.address.clear();
        return t;
    }
    t.verdict = ProxyTarget::Verdict::connect;
    return t;
}

ProxyRequest parse_proxy_request(const std::string& chunk) {
    ProxyRequest r;
    const std::string line = utf8_sanitize(chunk.substr(0, chunk.find("\r\n")));
    r.tunnel = starts_with(line, "CONNECT ");
    if (r.tunnel)
        parse_connect(line, &r);
    else
        parse_plain(chunk, &r);
    return r;
}

FilterProxy::FilterProxy(std::vector<std::string> allow, std::vector<std::string> block,
                         uint16_t port, int max_clients)
    : shared_(std::make_shared<Shared>()), port_(port) {
    shared_->allow = std::move(allow);
    shared_->block = std::move(block);
    shared_->max_clients = max_clients;
}

int FilterProxy::clients() const {
    return shared_->clients.load();
}

FilterProxy::~FilterProxy() {
    stop();
}

bool FilterProxy::start(std::string* err) {
    shared_->listener = platform::TcpListener::listen(kFilterAddress, port_, 128, true, err);
    if (!shared_->listener.valid()) return false;
    port_ = shared_->listener.port();  // port 0: the one the system chose
    shared_->port = port_;
    listener_ = std::thread([s = shared_] {
        while (!s->stop.load()) {
            auto client = s->listener.accept(1000);
            if (!client.valid() || s->stop.load()) continue;
            if (s->clients.load() >= s->max_clients) {
                client.set_send_timeout(500);
                client.send_all(kBusyResponse, sizeof kBusyResponse - 1);
                continue;  // closed here
            }
            ++s->clients;
            try {
                std::thread(serve_client, std::move(client), s).detach();
            } catch (...) {
                // No thread to be had (a process limit): this one connection is closed (its
                // socket went with the failed start); the agent and its locks go on.
                --s->clients;
            }
        }
        s->listener.close();
    });
    return true;
}

void FilterProxy::stop() {
    if (!listener_.joinable()) return;
    shared_->stop.store(true);
    // Wakes the listener from its wait at once instead of at the end of its second.
    platform::TcpSocket::connect(kFilterAddress, port_, 500).close();
    listener_.join();
}

void enable_filter(const nlohmann::json& allow, const nlohmann::json& block, uint16_t port) {
    disable_filter();
    auto proxy = std::make_unique<FilterProxy>(keyword_list(allow, "allow"),
                                               keyword_list(block, "block"), port);
    proxy->start();
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_proxy = std::move(proxy);
    }
    platform::web_filter_system_on(kFilterAddress, port);
}

void disable_filter() {
    std::unique_ptr<FilterProxy> old;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        old = std::move(g_proxy);
    }
    if (old) old->stop();
    platform::web_filter_system_off();
}

void clear_dangling_proxy() {
    if (filter_running()) return;
    if (platform::web_filter_clear_dangling(kFilterAddress, kFilterPort))
        out("🔓 NetFilter: cleared a proxy setting left pointing at " + std::string(kFilterAddress) +
            ":" + std::to_string(kFilterPort));
}

bool filter_running() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_proxy != nullptr;
}

}  // namespace noru::restrictions
