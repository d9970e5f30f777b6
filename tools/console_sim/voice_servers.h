#pragma once
// The console's side of the voice paths: the talk server (two-way 16 kHz PCM over TCP, 8989 on
// a real console), the listen server (44.1 kHz PCM over TCP, 8999) and a group voice server
// over UDP that sends each member a mix of the members' latest frames ("__M__") and, on
// request, a teacher tone ("__T__"). Every event is one line through `emit`.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "transfer_servers.h"

namespace noru::sim {

// n samples of a sine of `hz` at `rate`, peak 16000, as 16-bit little-endian PCM.
std::string tone_pcm(int hz, int rate, long n);

// Talk or listen: accepts agents; `tone` sends a sine to every open one. The talk kind also
// collects what each agent sends and prints TALKBYTES <n> <total> every half second of audio,
// appending it to `record_path` when one is given (raw 16-bit PCM). Events: TALKCONN/LISTENCONN
// <n> <peer>, TALKCLOSED/LISTENCLOSED <n> <total received>, TALKSENT/LISTENSENT <n> <bytes>.
class PcmServer {
  public:
    enum class Kind { talk, listen };
    PcmServer(Kind kind, Emit emit) : kind_(kind), emit_(std::move(emit)) {}
    ~PcmServer() { stop(); }
    bool start(const std::string& address, uint16_t port, const std::string& record_path);
    void stop();
    uint16_t port() const { return threads_.port(); }
    void tone(int hz, long ms);
    int rate() const { return kind_ == Kind::talk ? 16000 : 44100; }

  private:
    struct Peer {
        int id;
        platform::TcpSocket* sock;
    };
    void serve(platform::TcpSocket& s);
    std::string tag() const { return kind_ == Kind::talk ? "TALK" : "LISTEN"; }

    Kind kind_;
    Emit emit_;
    ServerThreads threads_;
    std::string record_path_;
    std::mutex m_;
    std::list<Peer> peers_;  // guarded by m_
    int next_ = 0;           // guarded by m_
};

// Group voice: members are the addresses that send frames. Events: GROUPMEMBER <addr:port>,
// GROUPFRAMES <addr:port> <count> every 50 frames, GROUPTEACHER <frames sent>.
class GroupVoiceServer {
  public:
    explicit GroupVoiceServer(Emit emit) : emit_(std::move(emit)) {}
    ~GroupVoiceServer() { stop(); }
    bool start(const std::string& address, uint16_t port);
    void stop();
    uint16_t port() const { return sock_.local_port(); }
    // Sends "__T__" frames of a sine to every member, one each 20 ms, for `ms`.
    void teacher_tone(int hz, long ms);

  private:
    struct Member {
        std::string address;
        uint16_t port = 0;
        std::string last;  // the latest frame
        long frames = 0;
    };
    void loop();
    void send_all(const std::string& datagram);

    Emit emit_;
    platform::UdpSocket sock_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::map<std::string, Member> members_;  // guarded by m_
};

}  // namespace noru::sim
