#pragma once
// Group voice: the microphone to a voice server over UDP in 20 ms frames, and what the server
// sends back (the teacher, and the students mixed by the server) played at a fixed tick.
// One client at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/stop.h"

namespace noru::voice {

class GroupVoiceClient {
  public:
    GroupVoiceClient(std::string server_ip, uint16_t port);
    ~GroupVoiceClient();  // stops; the thread winds down by itself
    GroupVoiceClient(const GroupVoiceClient&) = delete;
    GroupVoiceClient& operator=(const GroupVoiceClient&) = delete;

    // Starts the client thread; ignored once started or stopped.
    void start();
    // Asks the client to stop, without waiting: it notices at once and cleans up.
    void stop();
    bool running() const { return !thread_.stop_requested(); }
    // True when the client thread (and with it its send and receive threads) ended within
    // `limit` (it is joined then); one still running is kept for a later wait.
    bool wait_ended(std::chrono::milliseconds limit) { return thread_.wait_within(limit.count()); }

  private:
    std::string ip_;
    uint16_t port_;
    OwnedThread thread_;
};

// Stops the current client (without waiting) if there is one, then starts one toward
// server_ip:port and keeps it.
void start_group_voice_client(const std::string& server_ip, uint16_t port);
// Stops and forgets the current client, if any.
void stop_group_voice_client();
// The same, and waits up to `limit` for the client to close its devices (the end of the
// connection that started it); true when it ended. One stuck in a device call is detached.
bool end_group_voice_client(std::chrono::milliseconds limit);
// The current client (null when none): for tests.
std::shared_ptr<GroupVoiceClient> current_group_voice_client();

}  // namespace noru::voice
