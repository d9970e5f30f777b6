#pragma once
// Listen: the console's presentation audio over TCP (port 8999), 16-bit mono at 44.1 kHz,
// played as received.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "voice/voice_thread.h"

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
    // Only clears the running flag: the thread leaves after its next read returns.
    void stop();
    bool running() const { return running_ && *running_; }
    // True once the thread has ended (for tests and the clean-up of a test run).
    bool thread_ended(std::chrono::milliseconds wait);

  private:
    std::string ip_;
    uint16_t port_;
    std::shared_ptr<std::atomic<bool>> running_;
    VoiceThread thread_;
};

}  // namespace noru::voice
