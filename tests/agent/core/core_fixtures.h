#pragma once
// Shared fixtures of the core tests: a private home for the profile store, a loopback peer.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "support/test_util.h"

namespace noru::test {

// Sets an environment variable for the life of the object, restoring the old value.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// HOME (and XDG_CONFIG_HOME, LOCALAPPDATA) point into a fresh folder, so the profile store
// writes there and nowhere else.
class ProfileHome : public ::testing::Test {
  protected:
    TempDir home_;
    ScopedEnv env_home_{"HOME", home_.path()};
    ScopedEnv env_xdg_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv env_lad_{"LOCALAPPDATA", home_.path()};
};

// A console stand-in on 127.0.0.1: accepts connections one at a time and collects what
// each sends.
class LoopbackPeer {
  public:
    LoopbackPeer();
    ~LoopbackPeer();
    uint16_t port() const { return listener_.port(); }
    // Next accepted connection, within timeout_ms.
    platform::TcpSocket accept(int timeout_ms = 5000);
    // Reads until `expected` bytes arrived (or timeout / close); returns what was read.
    static std::string read_n(platform::TcpSocket& s, size_t expected, int timeout_ms = 5000);
    // Reads until `needle` occurs in what was read (or timeout / close).
    static std::string read_until(platform::TcpSocket& s, const std::string& needle,
                                  int timeout_ms = 5000);
    void close() { listener_.close(); }

  private:
    platform::TcpListener listener_;
};

// Captures standard output (noru::out) for the life of the object.
class CaptureStdout {
  public:
    CaptureStdout();
    ~CaptureStdout();
    std::string text();

  private:
    bool active_ = true;
};

}  // namespace noru::test
