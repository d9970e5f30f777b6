#pragma once
// The threads of the file transfers (downloads from the teacher, files sent to the teacher,
// collected files): one per transfer, owned here, cancelled and joined when the agent ends.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/net.h"

namespace noru::transfers {

// What a transfer looks at to learn that the agent is ending, and the socket that must be
// woken then (a send or receive blocked on it returns at once).
class Cancel {
  public:
    bool requested() const { return flag_.load(); }
    void request();

    // While an Attach lives, a cancel request shuts `sock` down.
    class Attach {
      public:
        Attach(Cancel* c, platform::TcpSocket& sock);
        ~Attach();
        Attach(const Attach&) = delete;
        Attach& operator=(const Attach&) = delete;

      private:
        Cancel* c_;
    };

  private:
    std::atomic<bool> flag_{false};
    std::mutex m_;
    platform::TcpSocket* sock_ = nullptr;  // guarded by m_
};

// Runs `work` on a thread of its own. An exception escaping it is printed as
// `what` + " err: " + its text. False with *err when no thread could be started.
bool start(const std::string& what, std::function<void(Cancel&)> work, std::string* err = nullptr);

// Cancels every running transfer and joins the threads that end within `wait_ms`; true when
// all of them did. The ones still blocked (a connect waits at most its own limit) are left to
// end with the process. Transfers started later run as usual.
bool stop(int wait_ms = 3000);

// Transfers whose thread has not finished yet.
size_t running();

// An error text for a report line: line ends become blanks (the line stays one line) and
// only the first `max_chars` characters (code points) are kept.
std::string one_line_prefix(const std::string& text, size_t max_chars);

}  // namespace noru::transfers
