#pragma once
// The group voice wire and mixing rules, apart from any device or socket: 16-bit mono PCM in
// frames of 320 samples (640 bytes, 20 ms at 16 kHz).

#include <cstddef>
#include <deque>
#include <string>

namespace noru::voice {

constexpr int GROUP_RATE = 16000;
constexpr int GROUP_FRAME_SAMPLES = 320;
constexpr size_t GROUP_FRAME_BYTES = 640;
constexpr size_t GROUP_QUEUE_FRAMES = 6;
constexpr size_t GROUP_MAX_DATAGRAM = 4096;

// A payload cut or padded with zero bytes to exactly 640 bytes; an empty one stays empty.
std::string normalize_payload(const std::string& payload);

// Two frames mixed: empty + empty is empty, one empty gives the other unchanged; otherwise for
// the shorter frame's samples a/2 + b/2, each halved toward minus infinity, clamped to 16 bits.
std::string mix2(const std::string& a, const std::string& b);

// At most `cap` frames; a push onto a full queue drops the oldest.
class FrameQueue {
  public:
    explicit FrameQueue(size_t cap = GROUP_QUEUE_FRAMES) : cap_(cap) {}
    void push(std::string frame);
    // The oldest frame; false when empty.
    bool pop(std::string* frame);
    size_t size() const { return q_.size(); }

  private:
    size_t cap_;
    std::deque<std::string> q_;
};

enum class DatagramKind { teacher, mix, other };
// Which queue a datagram from the voice server belongs to, and its payload normalised.
DatagramKind sort_datagram(const char* data, size_t len, std::string* payload);

}  // namespace noru::voice
