#pragma once
// Fixtures of the agent's widget and command tests: a real loopback TCP pair wrapped as a
// control connection, and a private profile folder.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/connection.h"
#include "platform/net.h"
#include "platform/system_info.h"
#include "support/test_util.h"

namespace noru::test {

// `conn` is the agent's side; `peer` the console's.
struct LoopbackPair {
    platform::TcpListener listener;
    platform::TcpSocket peer;
    ConnectionPtr conn;

    // False with `err` when the pair could not be made.
    bool open(std::string* err) {
        listener = platform::TcpListener::listen("127.0.0.1", 0, 1, true, err);
        if (!listener.valid()) return false;
        auto client = platform::TcpSocket::connect("127.0.0.1", listener.port(), 2000, err);
        if (!client.valid()) return false;
        peer = listener.accept(2000, err);
        if (!peer.valid()) return false;
        peer.set_recv_timeout(2000);
        conn = std::make_shared<Connection>(std::move(client), "127.0.0.1", listener.port());
        return true;
    }

    // Reads until `want` bytes arrived, the peer closed or 2 s passed.
    std::string read(size_t want) {
        std::string got;
        char buf[512];
        while (got.size() < want) {
            long n = peer.recv_some(buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

// Points the profile folder (and every other per-user folder) at a fresh temporary folder for
// the life of the object.
class ScopedHome {
  public:
    ScopedHome() {
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"}) {
            const char* old = std::getenv(var);
            saved_[var] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        platform::env_set("HOME", dir_.path());
        platform::env_set("XDG_CONFIG_HOME", dir_.file(".config"));
        platform::env_set("XDG_DATA_HOME", dir_.file(".local/share"));
        platform::env_set("LOCALAPPDATA", dir_.path());
    }
    ~ScopedHome() {
        for (auto& [var, val] : saved_) {
            if (val) {
                platform::env_set(var, *val);
            } else {
                platform::env_unset(var);
            }
        }
    }
    const std::string& path() const { return dir_.path(); }

  private:
    noru::test::TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace noru::test
