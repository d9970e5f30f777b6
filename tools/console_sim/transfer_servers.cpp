#include "transfer_servers.h"

#include <algorithm>

#include <chrono>

#include "platform/file.h"
#include "sha256.h"
#include "wire.h"

namespace noru::sim {

namespace {

constexpr size_t kMaxRequest = 16384;
constexpr size_t kMaxHeader = 65536;
constexpr int kIdleMs = 30000;

}  // namespace

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool read_until(platform::TcpSocket& s, const std::string& end, size_t limit, std::string* head,
                std::string* rest) {
    std::string buf;
    char chunk[4096];
    for (;;) {
        size_t at = buf.find(end);
        if (at != std::string::npos) {
            *head = buf.substr(0, at);
            *rest = buf.substr(at + end.size());
            return true;
        }
        if (buf.size() > limit) return false;
        long n = s.recv_some(chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
}

bool ServerThreads::start(const std::string& address, uint16_t port, const Emit& emit,
                          const std::string& what,
                          std::function<void(platform::TcpSocket&)> serve) {
    std::string err;
    listener_ = platform::TcpListener::listen(address, port, 64, true, &err);
    if (!listener_.valid()) {
        emit("ERROR " + what + " " + address + ":" + std::to_string(port) + " " + err);
        return false;
    }
    serve_ = std::move(serve);
    accept_ = std::thread([this] { accept_loop(); });
    return true;
}

void ServerThreads::accept_loop() {
    while (!stopping_) {
        platform::TcpSocket s = listener_.accept(-1);
        if (!s.valid()) {
            if (stopping_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::lock_guard<std::mutex> lk(m_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
        auto c = std::make_unique<Conn>();
        c->sock = std::move(s);
        Conn* raw = c.get();
        c->thread = std::thread([this, raw] {
            raw->sock.set_recv_timeout(kIdleMs);
            serve_(raw->sock);
            raw->sock.shutdown();
            raw->done = true;
        });
        conns_.push_back(std::move(c));
    }
}

void ServerThreads::stop() {
    if (stopping_.exchange(true)) return;
    listener_.close();
    if (accept_.joinable()) accept_.join();
    std::lock_guard<std::mutex> lk(m_);
    for (auto& c : conns_) c->sock.shutdown();
    for (auto& c : conns_)
        if (c->thread.joinable()) c->thread.join();
    conns_.clear();
}

bool HttpFileServer::start(const std::string& address, uint16_t port) {
    return threads_.start(address, port, emit_, "http",
                          [this](platform::TcpSocket& s) { handle(s); });
}

std::string HttpFileServer::serve(const std::string& path) {
    std::string name = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::lock_guard<std::mutex> lk(m_);
    std::string url_path = "/f/" + std::to_string(++next_) + "/" + percent_encode(name);
    files_[url_path] = path;
    return url_path;
}

void HttpFileServer::handle(platform::TcpSocket& s) {
    std::string head, rest;
    if (!read_until(s, "\r\n\r\n", kMaxRequest, &head, &rest)) return;
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    std::string local;
    {
        std::lock_guard<std::mutex> lk(m_);
        auto it = files_.find(target);
        if (it != files_.end()) local = it->second;
    }
    platform::InFile f;
    platform::FileInfo info;
    if (method == "GET" && !local.empty()) {
        info = platform::file_info(local);
        f = platform::InFile::open(local);
    }
    if (!f.valid()) {
        const std::string body = "not found\n";
        s.send_all("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        emit_("HTTP_GET " + target + " 404 0");
        return;
    }
    s.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(info.size) + "\r\nConnection: close\r\n\r\n");
    uint64_t sent = 0;
    char buf[65536];
    for (;;) {
        long n = f.read(buf, sizeof buf);
        if (n <= 0 || !s.send_all(buf, static_cast<size_t>(n))) break;
        sent += static_cast<uint64_t>(n);
    }
    emit_("HTTP_GET " + target + " 200 " + std::to_string(sent));
}

bool FileReceiver::start(const std::string& address, uint16_t port) {
    return threads_.start(address, port, emit_, kind_ == Kind::send ? "fileport" : "collectport",
                          [this](platform::TcpSocket& s) { handle(s); });
}

void FileReceiver::set_reply(const std::string& reply) {
    std::lock_guard<std::mutex> lk(m_);
    reply_ = reply;
}

void FileReceiver::handle(platform::TcpSocket& s) {
    const bool send_kind = kind_ == Kind::send;
    const std::string id = std::to_string(++count_);
    const std::string fail = (send_kind ? "FILEFAIL " : "COLLECTFAIL ") + id + " ";
    std::string head, body;
    if (!read_until(s, "\n\n", kMaxHeader, &head, &body)) {
        emit_(fail + "no header");
        return;
    }
    emit_((send_kind ? "FILEHDR " : "COLLECTHDR ") + id + " " + head);
    std::map<std::string, std::string> m;
    std::string err;
    if (!parse_flat_json(head, &m, &err)) {
        emit_(fail + "bad header: " + err);
        return;
    }
    const std::string name = m[send_kind ? "filename" : "name"];
    if (!all_digits(m["size"])) {
        emit_(fail + "bad size: " + m["size"]);
        return;
    }
    const uint64_t size = std::stoull(m["size"]);
    Sha256 sha;
    uint64_t got = 0;
    auto take = [&](const char* d, size_t n) {
        size_t use = static_cast<size_t>(std::min<uint64_t>(n, size - got));
        sha.add(d, use);
        got += use;
    };
    take(body.data(), body.size());
    std::string buf(65536, '\0');
    while (got < size) {
        long n = s.recv_some(&buf[0], buf.size());
        if (n <= 0) break;
        take(buf.data(), static_cast<size_t>(n));
    }
    if (got < size) {
        emit_(fail + "closed after " + std::to_string(got) + " of " + std::to_string(size) +
              " bytes");
        return;
    }
    std::string line = (send_kind ? "FILERECV " : "COLLECTED ") + id + " name=" + name +
                       " size=" + std::to_string(size) + " sha256=" + sha.hex();
    if (send_kind) line += " student=" + m["student.name"] + " computer=" + m["student.computer"];
    emit_(line);
    if (send_kind) {
        std::string reply;
        {
            std::lock_guard<std::mutex> lk(m_);
            reply = reply_;
        }
        if (reply != "none") s.send_all(reply);
    }
    // Until the agent closes (or goes silent): a sender waiting for a reply that never comes
    // ends the connection itself.
    char c[256];
    while (s.recv_some(c, sizeof c) > 0) {
    }
}

}  // namespace noru::sim
