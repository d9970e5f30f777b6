#pragma once
// Group voice: the microphone to a voice server over UDP in 20 ms frames, and what the server
// sends back (the teacher, and the students mixed by the server) played at a fixed tick.
// One client at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "voice/voice_thread.h"

namespace noru::voice {

class GroupVoiceClient {
  public:
    GroupVoiceClient(std::string server_ip, uint16_t port);
    ~GroupVoiceClient();  // stops; the thread winds down by itself
    GroupVoiceClient(const GroupVoiceClient&) = delete;
    GroupVoiceClient& operator=(const GroupVoiceClient&) = delete;

    void start();
    // Clears the running flag; the client notices within 0.2 s and cleans up.
    void stop();
    bool running() const { return *running_; }
    // True when the client thread (and with it its send and receive threads) ended in time.
    bool wait_ended(std::chrono::milliseconds limit) { return thread_.join_within(limit); }

  private:
    std::string ip_;
    uint16_t port_;
    std::shared_ptr<std::atomic<bool>> running_;
    VoiceThread thread_;
};

// Stops the current client (without waiting) if there is one, then starts one toward
// server_ip:port and keeps it.
void start_group_voice_client(const std::string& server_ip, uint16_t port);
// Stops and forgets the current client, if any.
void stop_group_voice_client();
// The current client (null when none): for tests.
std::shared_ptr<GroupVoiceClient> current_group_voice_client();

}  // namespace noru::voice
