#pragma once
// The console's side of the control channel, written from the wire formats alone (it shares
// no parser with the agent, so a fault in the agent's parsers cannot hide itself here).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace noru::sim {

// One message read from an agent: a text line (without its LF) or a thumbnail frame.
struct Inbound {
    enum class Type { line, screen, bad_frame };
    Type type = Type::line;
    std::string text;     // line: the text; screen: the JPEG bytes
    uint32_t length = 0;  // screen / bad_frame: the announced image length
};

// Cuts the agent's byte stream into messages. Frames ("[SCREEN]" + 4-byte big-endian length +
// bytes) only ever start where a message ends, so they are recognised only there.
class InboundSplitter {
  public:
    // Frames announcing more than this are taken as a broken stream.
    static constexpr uint32_t kMaxFrame = 64u << 20;
    // After a broken frame everything further is ignored: no boundary can be found again.
    void feed(const char* data, size_t len, std::vector<Inbound>& out);
    size_t buffered() const { return buf_.size(); }
    bool broken() const { return broken_; }

  private:
    std::string buf_;
    size_t scanned_ = 0;  // bytes at the start of buf_ known to hold no LF
    bool broken_ = false;
};

// Kind and payload of a text line as the console prints it ("CID", "PORTS", "CMD", ...).
// `first_line` marks the first line of a connection: the handshake's bare name line.
struct Classified {
    std::string kind;
    std::string payload;
};
Classified classify_line(const std::string& line, bool first_line);

// Width and height from the first start-of-frame segment of a JPEG; false when the data is
// not a JPEG or holds no frame header.
bool jpeg_size(const std::string& data, int* width, int* height);

// Backslash escapes of the `raw` directive: \n \r \t \0 \\ \xHH. An unknown or cut escape is
// kept as written.
std::string decode_escapes(const std::string& text);

// "I_AM_SERVER;" + ip + ";" + port + ";name=..;prio=..[;uuid=..]".
std::string discovery_reply(const std::string& ip, const std::string& port, const std::string& name,
                            const std::string& prio, const std::string& uuid);

// Reads a JSON object into flat members: nested objects give "outer.inner" keys; strings are
// decoded (\u escapes, surrogate pairs), numbers, true, false and null kept as written.
// Arrays are refused. False with *err on anything else (trailing text included).
bool parse_flat_json(const std::string& text, std::map<std::string, std::string>* members,
                     std::string* err);
// The strings of a JSON array of strings, decoded; false with *err otherwise.
bool parse_string_array(const std::string& text, std::vector<std::string>* items, std::string* err);

// Percent-encoding of everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(const std::string& text);

}  // namespace noru::sim
