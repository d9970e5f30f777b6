#pragma once
// The console's side of exam submissions: the record on the control line
// ("[CMD]__exam_submit__|b64=..."), and the receiver of the direct upload (port 19090 on a
// real console). Each received record can be kept in a folder for the test to read.

#include <atomic>
#include <optional>
#include <string>

#include "transfer_servers.h"

namespace noru::sim {

// Standard Base64 (with "=" fill, no other characters); nothing on anything else.
std::optional<std::string> decode_base64_strict(const std::string& text);

// Keeps records as exam_<n>.json in `dir` (none when empty); numbers shared by both ways.
class ExamStore {
  public:
    void set_dir(const std::string& dir) { dir_ = dir; }
    // The path written, or empty (no folder, or the write failed).
    std::string keep(const std::string& record);

  private:
    std::string dir_;
    std::atomic<int> next_{0};
};

// The control line's event: "EXAMSUBMIT <conn> b64=<chars> size=<bytes> sha256=<hex>
// [file=<path>]", or "EXAMFAIL <conn> bad base64 (<chars> chars)"; nothing for other lines.
std::optional<std::string> exam_submit_event(const std::string& line, const std::string& conn,
                                             ExamStore& store);

// Header (JSON, two LF) + exactly `size` bytes, answered with "OK". Prints EXAMHDR with the raw
// header, then EXAMRECV with filename, size, sha256, computer [and file], or EXAMFAIL.
class ExamReceiver {
  public:
    ExamReceiver(Emit emit, ExamStore& store) : emit_(std::move(emit)), store_(store) {}
    bool start(const std::string& address, uint16_t port);
    void stop() { threads_.stop(); }
    uint16_t port() const { return threads_.port(); }

  private:
    void handle(platform::TcpSocket& s);

    Emit emit_;
    ExamStore& store_;
    ServerThreads threads_;
    std::atomic<int> count_{0};
};

}  // namespace noru::sim
