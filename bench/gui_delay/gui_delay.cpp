// How long the GUI thread's event loop takes to run a zero-timer (posted from the loop itself,
// every 5 ms) while the agent does what used to hold that thread: a console that stops
// reading while thumbnails and the student's messages go to it, an exam's fallback upload to
// a console that does not answer, and the teacher-screen viewer starting. An idle loop is the
// baseline. Prints p50 / p99 / max in milliseconds per phase; the target is p99 under 50 ms.
//   gui_delay [seconds of the stalled console, default 30]
//   (QT_QPA_PLATFORM=offscreen works; the viewer phase needs mpv or ffplay and a display)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "core/connection.h"
#include "exam/exam_submit.h"
#include "media/viewers.h"
#include "platform/net.h"

using Clock = std::chrono::steady_clock;

namespace {

// Samples the zero-timer round trip from inside whatever event loop runs.
class Sampler {
  public:
    Sampler() {
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto posted = Clock::now();
            QTimer::singleShot(0, [this, posted] {
                if (on_)
                    ms_.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
            });
        });
        tick_.start(5);
    }
    void begin() {
        ms_.clear();
        on_ = true;
    }
    void report(const char* phase) {
        on_ = false;
        if (ms_.empty()) {
            std::printf("%-34s no samples (the loop never ran)\n", phase);
            return;
        }
        std::sort(ms_.begin(), ms_.end());
        auto at = [&](double q) { return ms_[static_cast<size_t>(q * (ms_.size() - 1))]; };
        std::printf("%-34s n=%6zu  p50 %7.2f  p99 %7.2f  max %8.2f ms%s\n", phase, ms_.size(),
                    at(0.5), at(0.99), ms_.back(), at(0.99) < 50 ? "" : "  (over the target)");
        std::fflush(stdout);
    }

  private:
    QTimer tick_;
    std::vector<double> ms_;
    bool on_ = false;
};

// Runs the event loop for `ms`, with `step` every 50 ms.
void run_loop(int ms, const std::function<void()>& step = {}) {
    QEventLoop loop;
    QTimer t;
    if (step) {
        QObject::connect(&t, &QTimer::timeout, step);
        t.start(50);
    }
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const int stall_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QApplication app(argc, argv);
    Sampler s;

    s.begin();
    run_loop(3000);
    s.report("idle loop");

    {
        // A console that accepts and never reads; thumbnails fill the socket from their own
        // thread, the GUI thread sends a chat-sized line every 50 ms.
        std::string err;
        auto listener = noru::platform::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
        auto sock = noru::platform::TcpSocket::connect("127.0.0.1", listener.port(), 2000, &err);
        auto console = listener.accept(2000);
        sock.set_send_timeout((stall_s + 5) * 1000);  // stalled for the whole phase
        auto conn =
            std::make_shared<noru::Connection>(std::move(sock), "127.0.0.1", listener.port());
        std::atomic<bool> stop{false};
        std::atomic<long> frames{0};
        std::thread thumbs([&] {
            const std::string frame(256 * 1024, 'x');
            while (!stop && conn->write(frame)) ++frames;
        });
        s.begin();
        int refused = 0;
        run_loop(stall_s * 1000, [&] {
            if (!conn->write("[CMD]__chat_msg__|bench\n")) ++refused;
        });
        s.report("console stops reading");
        std::printf(
            "    %ld thumbnail frames sent before the stall, %d GUI messages refused, "
            "%zu bytes waiting in the queue\n",
            frames.load(), refused, conn->queued_bytes());
        stop = true;
        conn->close();
        thumbs.join();
    }

    {
        // The exam's fallback upload: the console takes the record and never answers (10 s).
        std::string err;
        auto listener = noru::platform::TcpListener::listen("127.0.0.1", 0, 4, true, &err);
        noru::platform::TcpSocket accepted;
        std::thread peer([&] { accepted = listener.accept(5000); });
        noru::exam::SubmitSettings settings;
        settings.port = listener.port();
        settings.server_ip = "127.0.0.1";
        settings.computer = "BENCH";
        settings.notify = [](const std::string&, const std::string&, bool) {};
        s.begin();
        const auto t0 = Clock::now();
        const auto o = noru::exam::submit_off_the_gui_thread(
            noru::ordered_json{{"type", "exam_result"}}, "bench", nullptr, settings);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        s.report("exam fallback upload");
        std::printf("    upload %s after %.1f s\n", o.ok ? "done" : "failed", took);
        peer.join();
    }

    {
        noru::Viewers viewers;
        s.begin();
        viewers.showStream();
        run_loop(8000);
        s.report("teacher-screen viewer starting");
        viewers.hideStream();
        run_loop(1000);
    }
    return 0;
}
