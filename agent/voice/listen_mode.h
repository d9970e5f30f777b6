#pragma once
// Listen: the console's presentation audio over TCP (port 8999), 16-bit mono at 44.1 kHz,
// played as received.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/stop.h"

namespace noru::voice {

constexpr uint16_t LISTEN_PORT = 8999;
constexpr int LISTEN_RATE = 44100;
constexpr unsigned long LISTEN_FRAMES = 1024;

class Listener {
  public:
    explicit Listener(std::string server_ip, uint16_t port = LISTEN_PORT);
    // Forgetting a listener does not end its thread: it leaves at its next read, as after
    // stop().
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts the thread; ignored when running.
    void start();
    // Only asks the thread to stop: it leaves after its next read returns.
    void stop();
    // The end of the connection the session belongs to: stops, shuts the socket down so that a
    // waiting read returns, and waits up to `limit`. True when the thread ended (or never ran);
    // one stuck in a device call is detached when the listener goes and ends by itself.
    bool end_within(std::chrono::milliseconds limit);
    bool running() const { return session_ && !thread_.stop_requested(); }
    // True once the thread has ended within `wait` (it is joined then); a thread still running
    // is kept for a later wait (tests and the clean-up of a test run).
    bool thread_ended(std::chrono::milliseconds wait);

  private:
    // The thread's socket while it is open, for an end that shuts it down during a read.
    struct Session;
    static void run(const std::string& ip, uint16_t port, Session& s, StopSignal& stop);

    std::string ip_;
    uint16_t port_;
    std::shared_ptr<Session> session_;
    OwnedThread thread_;
};

}  // namespace noru::voice
