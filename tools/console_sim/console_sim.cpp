// console_sim: a stand-in for the teacher's console. It answers discovery, accepts agents on
// its control port, prints everything they send as one parseable line per message, and sends
// commands typed at its prompt or read from a script.
//
// Every event is one line on standard output: "<KIND> <connection id> <payload>" for what an
// agent sends (NAME, CID, HOST, LOGIN, ATTEND, PORTS, CHAT, CMD, FILEOK, FILEERR, LINE, SCREEN,
// COLLECTLIST, COLLECTDONE), and LISTEN, DISCOVERY, WHO, CONNECTED, CLOSED, SENT, SCRIPT_DONE,
// TIMEOUT, ERROR for its own. The file transfers print HTTP, FILEPORT, COLLECTPORT, OFFER,
// SERVING, FILEREPLY, HTTP_GET, FILEHDR, FILERECV, FILEFAIL, COLLECTHDR, COLLECTED and COLLECTFAIL;
// exam submissions EXAMPORT, EXAMSUBMIT, EXAMHDR, EXAMRECV and EXAMFAIL;
// the voice servers TALK*, LISTEN* and GROUP* (voice_servers.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "directives.h"
#include "platform/net.h"
#include "media_streams.h"
#include "exam_servers.h"
#include "remote_view.h"
#include "sim_control.h"
#include "transfer_servers.h"
#include "voice_servers.h"
#include "wire.h"

namespace {

using noru::platform::TcpListener;
using noru::platform::TcpSocket;
using noru::platform::UdpSocket;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string bind = "0.0.0.0";
    std::string discovery_bind;  // empty: same as bind
    int control_port = 0;
    int discovery_port = 9999;
    bool discovery = true;
    std::string name = "console_sim";
    std::string prio = "0";
    std::string uuid;
    std::string announce_ip;    // empty: the bind address when it is a specific one, else blank
    std::string announce_port;  // empty: the control port really bound
    int http_port = 0;          // the HTTP server of offered files (0 = any free port)
    int file_port = -1;         // the receiver of sent files (-1 = none; a console uses 19091)
    int collect_port = 0;       // the receiver of collected files (0 = any free port)
    int exam_port = -1;         // the receiver of exam uploads (-1 = none; a console uses 19090)
    std::string exam_dir;       // where received exam records are kept (none when empty)
    std::string example_exam;   // an exam document's URL that help offers (none when empty)
    int talk_port = -1;         // talk server (-1 = none; a console uses 8989)
    int listen_port = -1;       // listen server (-1 = none; a console uses 8999)
    int group_port = -1;        // UDP group voice server (-1 = none)
    std::string talk_record;    // file that collects the agents' talk audio
    std::string script;
    bool exit_after_script = false;
    bool gui = false;
    bool prompt = true;
    bool allow_power = false;   // the power, rename-computer and uninstall directives
    bool quiet_frames = false;  // a summary at most every 10 s instead of a line per thumbnail
};

void usage() {
    std::fprintf(
        stderr,
        "usage: console_sim [options]\n"
        "  --bind ADDR            address for the control port and discovery (0.0.0.0)\n"
        "  --control-port N       TCP control port, 0 = any free one (0)\n"
        "  --discovery-port N     UDP discovery port, 0 = any free one (9999)\n"
        "  --discovery-bind ADDR  address for discovery only (the --bind address)\n"
        "  --no-discovery         do not answer discovery\n"
        "  --name TEXT --prio N --uuid TEXT   announced fields\n"
        "  --announce-ip ADDR --announce-port TEXT   announced address and port\n"
        "  --http-port N          HTTP server of offered files, 0 = any free one (0)\n"
        "  --file-port N          receiver of the files students send (none; 19091)\n"
        "  --collect-port N       receiver of collected files, 0 = any free one (0)\n"
        "  --exam-port N          receiver of exam uploads (none; 19090)\n"
        "  --exam-dir DIR         keep every received exam record there\n"
        "  --example-exam URL     name a ready exam document in help\n"
        "  --talk-port N --listen-port N --group-port N   voice servers (none; 8989, 8999)\n"
        "  --talk-record FILE     append what agents send on talk connections to FILE\n"
        "  --script FILE          run the directives of FILE\n"
        "  --exit-after-script    end when the script is done\n"
        "  --no-prompt            do not read directives from standard input\n"
        "  --quiet-frames         no SCREEN line per thumbnail: a FRAMES summary at\n"
        "                         most every 10 s (and on the frames directive)\n"
        "  --allow-power          allow shutdown, restart, lock_workstation,\n"
        "                         rename_computer and uninstall\n"
        "named directives (type help for the list): lock, unlock, lock_input,\n"
        "  unlock_input, notice TEXT, chat TEXT, attendance, rename NAME, exam URL [CLASS],\n"
        "  media ..., talk, listen, view_stream, ... ; shot ID FILE, view ID FILE,\n"
        "  remote ID LINE, frames\n"
        "directives: send TEXT | cmd TEXT | raw TEXT (\\n \\r \\t \\0 \\\\ \\xHH) |\n"
        "  audio N | sleep MS | wait_connect [N] | wait_line TEXT | timeout MS |\n"
        "  target all|last|ID | close | list | quit | # comment |\n"
        "  offer FILE[|key=value...] | serve FILE | file_reply TEXT|none |\n"
        "  collect XFER FILE | collect_list XFER |\n"
        "  stream screen|area|webcam|audio [PORT] | sample_play video|audio |\n"
        "  stream_stop [KIND|all]\n"
        "  (audio sends at most 67108864 bytes = 64 MiB; sleep and timeout at most\n"
        "  86400000 ms = one day; larger numbers are refused with an ERROR line)\n");
}

// ---- output and the event history that wait_line looks at ----

std::mutex g_out_mutex;
std::condition_variable g_out_cv;
std::vector<std::string> g_history;

std::function<void(const std::string&)> g_sink;  // guarded by g_out_mutex

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_out_mutex);
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
    g_history.push_back(line);
    g_out_cv.notify_all();
    if (g_sink) g_sink(line);
}

// ---- connections ----

struct Conn {
    int id = 0;
    TcpSocket sock;
    std::string peer;
    std::mutex write_mutex;
    std::atomic<bool> open{true};
    std::thread reader;
    // What list, shot, view and remote need; guarded by info_mutex.
    std::mutex info_mutex;
    std::string name;
    long frames = 0;
    Clock::time_point last_frame{};
    std::string last_jpeg;
    int image_port = 0, control_port = 0;
    std::mutex remote_mutex;  // the remote-control connection, opened on first use
    TcpSocket remote;
};

// One `audio` directive is built in memory and written at once; the waits' limit keeps the
// clock arithmetic of sleep and timeout in range.
constexpr long kMaxAudioBytes = 64L << 20;
constexpr long kMaxMillis = 24L * 3600 * 1000;

class Server : public noru::sim::SimControl {
  public:
    explicit Server(Options o) : opt_(std::move(o)) {}

    std::vector<noru::sim::AgentInfo> agents() override {
        std::vector<noru::sim::AgentInfo> out;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lk(conns_mutex_);
        for (auto& kv : conns_) {
            Conn& c = *kv.second;
            if (!c.open) continue;
            std::lock_guard<std::mutex> il(c.info_mutex);
            noru::sim::AgentInfo a;
            a.id = c.id;
            a.peer = c.peer;
            a.name = c.name;
            a.frames = c.frames;
            if (c.frames)
                a.last_frame_age_s =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - c.last_frame)
                        .count() /
                    1000.0;
            a.jpeg = c.last_jpeg;
            a.image_port = c.image_port;
            a.control_port = c.control_port;
            out.push_back(std::move(a));
        }
        return out;
    }

    void run_on(int id, const std::string& directive) override {
        const std::string line = trim(directive);
        const size_t sp = line.find(' ');
        const std::string word = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (word == "remote" || word == "shot" || word == "view") {
            agent_picture_or_remote(word, std::to_string(id) + " " + rest);
            return;
        }
        auto b = noru::sim::build_named(word, rest, opt_.allow_power);
        if (!b.known) {
            emit("ERROR unknown directive: " + word);
        } else if (!b.wire) {
            emit("ERROR " + b.error);
        } else {
            send_to(id == 0 ? all_open() : one_open(id), *b.wire);
        }
    }

    bool run(const std::string& raw_line) override { return run_directive(raw_line); }
    void print(const std::string& line) override { emit(line); }

    std::vector<std::string> subscribe(std::function<void(const std::string&)> sink) override {
        std::lock_guard<std::mutex> lk(g_out_mutex);
        g_sink = std::move(sink);
        return g_history;
    }

    bool start() {
        std::string err;
        listener_ = TcpListener::listen(opt_.bind, static_cast<uint16_t>(opt_.control_port), 16,
                                        true, &err);
        if (!listener_.valid()) {
            emit("ERROR listen " + opt_.bind + ":" + std::to_string(opt_.control_port) + " " + err);
            return false;
        }
        emit("LISTEN " + opt_.bind + " " + std::to_string(listener_.port()));
        if (opt_.discovery && !start_discovery()) return false;
        if (!start_transfers()) return false;
        accept_thread_ = std::thread([this] { accept_loop(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        http_.stop();
        talk_.stop();
        listen_.stop();
        group_.stop();
        file_receiver_.stop();
        collect_receiver_.stop();
        exam_receiver_.stop();
        listener_.close();
        udp_.shutdown();
        if (accept_thread_.joinable()) accept_thread_.join();
        if (udp_thread_.joinable()) udp_thread_.join();
        std::vector<std::shared_ptr<Conn>> all;
        {
            std::lock_guard<std::mutex> lk(conns_mutex_);
            for (auto& kv : conns_) all.push_back(kv.second);
        }
        for (auto& c : all) {
            c->open = false;
            c->sock.shutdown();
        }
        for (auto& c : all)
            if (c->reader.joinable()) c->reader.join();
        udp_.close();
    }

    // Runs one directive; false when it asks the program to end.
    bool run_directive(const std::string& raw_line) {
        std::string line = trim(raw_line);
        if (line.empty() || line[0] == '#') return true;
        std::string word = line, rest;
        size_t sp = line.find(' ');
        if (sp != std::string::npos) {
            word = line.substr(0, sp);
            rest = line.substr(sp + 1);
        }
        if (word == "send") {
            send(rest + "\n");
        } else if (word == "cmd") {
            send("[CMD]" + rest + "\n");
        } else if (word == "raw") {
            send(noru::sim::decode_escapes(rest));
        } else if (word == "audio") {
            if (auto n = bounded(word, rest, 1024, kMaxAudioBytes))
                send("[AUDIO]" + std::string(static_cast<size_t>(*n), '\0'));
        } else if (word == "audio_tone") {
            // [AUDIO] + SAMPLES samples of a sine of HZ at 44.1 kHz, in one write.
            long hz = 0, n = 0;
            if (two_numbers(rest, &hz, &n, (4096 - 7) / 2))
                send("[AUDIO]" + noru::sim::tone_pcm(static_cast<int>(hz), 44100, n));
        } else if (word == "talk_tone" || word == "listen_tone" || word == "group_teacher") {
            long hz = 0, ms = 0;
            if (two_numbers(rest, &hz, &ms, 60000)) {
                if (word == "talk_tone")
                    talk_.tone(static_cast<int>(hz), ms);
                else if (word == "listen_tone")
                    listen_.tone(static_cast<int>(hz), ms);
                else
                    group_.teacher_tone(static_cast<int>(hz), ms);
            }
        } else if (word == "sleep") {
            if (auto ms = bounded(word, rest, 0, kMaxMillis))
                std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        } else if (word == "timeout") {
            if (auto ms = bounded(word, rest, timeout_ms_, kMaxMillis)) timeout_ms_ = *ms;
        } else if (word == "wait_connect") {
            long want = to_long(rest, 1);
            std::unique_lock<std::mutex> lk(conns_mutex_);
            if (!conns_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms_),
                                    [&] { return accepted_ >= want; })) {
                lk.unlock();
                emit("TIMEOUT wait_connect " + std::to_string(want));
            }
        } else if (word == "wait_line") {
            wait_line(rest);
        } else if (word == "offer" || word == "serve") {
            offer(word == "offer", rest);
        } else if (word == "file_reply") {
            file_receiver_.set_reply(noru::sim::decode_escapes(rest));
            emit("FILEREPLY " + rest);
        } else if (word == "collect") {
            const size_t sp2 = rest.find(' ');
            if (sp2 == std::string::npos) {
                emit("ERROR collect needs XFER and FILE");
            } else {
                send("[CMD]__collect_send__|xfer=" + rest.substr(0, sp2) + "|host=" + url_host() +
                     "|port=" + std::to_string(collect_receiver_.port()) +
                     "|file=" + rest.substr(sp2 + 1) + "\n");
            }
        } else if (word == "collect_list") {
            send("[CMD]__collect_list__|xfer=" + rest + "\n");
        } else if (word == "target") {
            target_ = rest.empty() ? "all" : rest;
        } else if (word == "close") {
            for (auto& c : targets()) {
                c->open = false;
                c->sock.shutdown();
            }
        } else if (word == "list") {
            std::lock_guard<std::mutex> lk(conns_mutex_);
            const auto now = Clock::now();
            for (auto& kv : conns_) {
                Conn& c = *kv.second;
                if (!c.open) continue;
                std::lock_guard<std::mutex> il(c.info_mutex);
                emit("OPEN " + std::to_string(kv.first) + " " + c.peer + " name=" +
                     (c.name.empty() ? "-" : c.name) + " frames=" + std::to_string(c.frames) +
                     " last=" + (c.frames ? age(now - c.last_frame) : std::string("-")));
            }
        } else if (word == "stream") {
            media_.stream(rest);
        } else if (word == "sample_play") {
            media_.sample_play(rest);
        } else if (word == "stream_stop") {
            media_.stop(rest.empty() ? "all" : rest);
        } else if (word == "quit" || word == "exit") {
            return false;
        } else if (word == "help") {
            for (const auto& l : noru::sim::help_lines(opt_.allow_power)) emit("HELP " + l);
            if (!opt_.example_exam.empty())
                emit("HELP a ready example: exam " + opt_.example_exam + " 10A1");
        } else if (word == "frames") {
            frames_summary(true);
        } else if (word == "shot" || word == "view" || word == "remote") {
            agent_picture_or_remote(word, rest);
        } else if (auto b = noru::sim::build_named(word, rest, opt_.allow_power); b.known) {
            if (b.wire)
                send(*b.wire);
            else
                emit("ERROR " + b.error);
        } else {
            emit("ERROR unknown directive: " + word + " (type help)");
        }
        return true;
    }

  private:
    static std::string age(Clock::duration d) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1fs",
                      std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0);
        return buf;
    }

    // The name list shows: the attendance or login name when there is one, else the first
    // line of the handshake; and the remote-view ports of the latest report.
    static void note_identity(Conn& c, const noru::sim::Classified& k) {
        std::lock_guard<std::mutex> il(c.info_mutex);
        if (k.kind == "ATTEND" || (k.kind == "NAME" && c.name.empty()) ||
            (k.kind == "LOGIN" && c.name.empty()))
            c.name = k.payload;
        if (k.kind == "PORTS") {
            std::istringstream in(k.payload);
            int img = 0, ctl = 0;
            if (in >> img >> ctl) {
                c.image_port = img;
                c.control_port = ctl;
            }
        }
    }

    // "FRAMES 1:34 2:30 total=64": the frames per agent since the last summary; at most one
    // every 10 s unless asked for.
    void frames_summary(bool now) {
        {
            std::lock_guard<std::mutex> lk(summary_mutex_);
            const auto t = Clock::now();
            if (!now && t - last_summary_ < std::chrono::seconds(10)) return;
            last_summary_ = t;
        }
        std::string line = "FRAMES";
        long total = 0;
        std::lock_guard<std::mutex> lk(conns_mutex_);
        for (auto& kv : conns_) {
            Conn& c = *kv.second;
            if (!c.open) continue;
            std::lock_guard<std::mutex> il(c.info_mutex);
            line += " " + std::to_string(kv.first) + ":" + std::to_string(c.frames);
            total += c.frames;
        }
        emit(line + " total=" + std::to_string(total));
    }

    std::shared_ptr<Conn> conn_by_id(const std::string& id_text) {
        std::lock_guard<std::mutex> lk(conns_mutex_);
        auto it = conns_.find(static_cast<int>(to_long(id_text, -1)));
        if (it == conns_.end() || !it->second->open) return nullptr;
        return it->second;
    }

    // shot ID FILE: the latest thumbnail; view ID FILE: one full-size frame from the agent's
    // image port; remote ID LINE: one line on its control port.
    void agent_picture_or_remote(const std::string& word, const std::string& rest) {
        const size_t sp = rest.find(' ');
        const std::string arg = sp == std::string::npos ? "" : trim(rest.substr(sp + 1));
        auto c = conn_by_id(rest.substr(0, sp));
        if (!c || arg.empty()) {
            emit("ERROR " + word + " needs the ID of an open connection and " +
                 (word == "remote" ? "a LINE" : "a FILE"));
            return;
        }
        std::string peer_ip = c->peer.substr(0, c->peer.rfind(':'));
        int image_port = 0, control_port = 0;
        std::string jpeg;
        {
            std::lock_guard<std::mutex> il(c->info_mutex);
            image_port = c->image_port;
            control_port = c->control_port;
            if (word == "shot") jpeg = c->last_jpeg;
        }
        std::string err;
        if (word == "remote") {
            if (!remote_line(*c, peer_ip, control_port, arg, &err))
                emit("ERROR remote " + std::to_string(c->id) + " " + err);
            else
                emit("REMOTE " + std::to_string(c->id) + " " + arg);
            return;
        }
        if (word == "view" && !noru::sim::fetch_remote_frame(peer_ip, image_port, &jpeg, &err)) {
            emit("ERROR view " + std::to_string(c->id) + " " + err);
            return;
        }
        if (jpeg.empty()) {
            emit("ERROR shot " + std::to_string(c->id) + " no thumbnail yet");
            return;
        }
        std::ofstream f(arg, std::ios::binary | std::ios::trunc);
        f.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
        f.close();
        if (!f) {
            emit("ERROR " + word + " cannot write " + arg);
            return;
        }
        int w = 0, h = 0;
        noru::sim::jpeg_size(jpeg, &w, &h);
        // The whole path, so that the picture can be found whatever the prompt's folder was.
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(arg, ec);
        emit(std::string(word == "shot" ? "SHOT " : "VIEW ") + std::to_string(c->id) + " " +
             (ec ? arg : full.lexically_normal().string()) + " " + std::to_string(jpeg.size()) +
             " " + std::to_string(w) + "x" + std::to_string(h));
    }

    static bool remote_line(Conn& c, const std::string& ip, int port, const std::string& line,
                            std::string* err) {
        if (port <= 0) {
            *err = "no control port reported yet";
            return false;
        }
        std::lock_guard<std::mutex> lk(c.remote_mutex);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!c.remote.valid()) {
                c.remote = TcpSocket::connect(ip, static_cast<uint16_t>(port), 3000, err);
                if (!c.remote.valid()) return false;
            }
            if (c.remote.send_all(line + "\n", err)) return true;
            // The agent may have closed an idle or refused connection: one new one.
            c.remote.close();
        }
        return false;
    }

    static std::string trim(const std::string& s) {
        size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return "";
        size_t e = s.find_last_not_of(" \t\r\n");
        return s.substr(b, e - b + 1);
    }

    // The number of a directive: `dflt` when `s` holds none, 0 for a negative one, and
    // nothing (after an ERROR line) above `max`.
    static std::optional<long> bounded(const std::string& word, const std::string& s, long dflt,
                                       long max) {
        long v = dflt;
        try {
            v = std::stol(s);
        } catch (const std::out_of_range&) {
            v = trim(s)[0] == '-' ? 0 : max + 1;
        } catch (...) {
        }
        if (v > max) {
            emit("ERROR " + word + " " + s + ": more than " + std::to_string(max));
            return std::nullopt;
        }
        return v < 0 ? 0 : v;
    }

    // "HZ N" with 0 < HZ < 20000 and 0 <= N <= max; an ERROR line otherwise.
    static bool two_numbers(const std::string& s, long* hz, long* n, long max) {
        std::istringstream in(s);
        if (in >> *hz >> *n && *hz > 0 && *hz < 20000 && *n >= 0 && *n <= max) return true;
        emit("ERROR expected HZ and a count up to " + std::to_string(max) + ": " + s);
        return false;
    }

    static long to_long(const std::string& s, long dflt) {
        try {
            size_t used = 0;
            long v = std::stol(s, &used);
            return v;
        } catch (...) {
            return dflt;
        }
    }

    // The address agents reach the transfer servers at: the bound one, or loopback (or the
    // announced address) when bound to all.
    std::string url_host() const {
        if (opt_.bind != "0.0.0.0") return opt_.bind;
        return opt_.announce_ip.empty() ? "127.0.0.1" : opt_.announce_ip;
    }

    bool start_transfers() {
        if (!http_.start(opt_.bind, static_cast<uint16_t>(opt_.http_port))) return false;
        emit("HTTP " + opt_.bind + " " + std::to_string(http_.port()));
        if (opt_.file_port >= 0) {
            if (!file_receiver_.start(opt_.bind, static_cast<uint16_t>(opt_.file_port)))
                return false;
            emit("FILEPORT " + opt_.bind + " " + std::to_string(file_receiver_.port()));
        }
        if (!collect_receiver_.start(opt_.bind, static_cast<uint16_t>(opt_.collect_port)))
            return false;
        emit("COLLECTPORT " + opt_.bind + " " + std::to_string(collect_receiver_.port()));
        exam_store_.set_dir(opt_.exam_dir);
        if (opt_.exam_port >= 0) {
            if (!exam_receiver_.start(opt_.bind, static_cast<uint16_t>(opt_.exam_port)))
                return false;
            emit("EXAMPORT " + opt_.bind + " " + std::to_string(exam_receiver_.port()));
        }
        return start_voice();
    }

    bool start_voice() {
        if (opt_.talk_port >= 0) {
            if (!talk_.start(opt_.bind, static_cast<uint16_t>(opt_.talk_port), opt_.talk_record))
                return false;
            emit("TALKPORT " + opt_.bind + " " + std::to_string(talk_.port()));
        }
        if (opt_.listen_port >= 0) {
            if (!listen_.start(opt_.bind, static_cast<uint16_t>(opt_.listen_port), ""))
                return false;
            emit("LISTENPORT " + opt_.bind + " " + std::to_string(listen_.port()));
        }
        if (opt_.group_port >= 0) {
            if (!group_.start(opt_.bind, static_cast<uint16_t>(opt_.group_port))) return false;
            emit("GROUPPORT " + opt_.bind + " " + std::to_string(group_.port()));
        }
        return true;
    }

    // offer: "[CMD]__file_download__|" + URL + the fields as written ("|key=value..."), sent
    // to the targets; serve: only the URL. The file is served from now on (404 while it is
    // missing).
    void offer(bool send_it, const std::string& rest) {
        const size_t bar = rest.find('|');
        const std::string file = trim(rest.substr(0, bar));
        if (file.empty()) {
            emit("ERROR " + std::string(send_it ? "offer" : "serve") + " needs FILE");
            return;
        }
        const std::string url =
            "http://" + url_host() + ":" + std::to_string(http_.port()) + http_.serve(file);
        if (!send_it) {
            emit("SERVING " + url);
            return;
        }
        emit("OFFER " + url);
        send("[CMD]__file_download__|" + url + (bar == std::string::npos ? "" : rest.substr(bar)) +
             "\n");
    }

    bool start_discovery() {
        std::string err;
        // Broadcasts reach only sockets bound to the wildcard address; a console that takes
        // its control port on one address still answers discovery on 0.0.0.0.
        const std::string& addr = opt_.discovery_bind.empty() ? opt_.bind : opt_.discovery_bind;
        udp_ = UdpSocket::open(&err);
        if (!udp_.valid() || !udp_.set_reuse_address(true, &err) ||
            !udp_.bind(addr, static_cast<uint16_t>(opt_.discovery_port), &err)) {
            emit("ERROR discovery " + addr + ":" + std::to_string(opt_.discovery_port) + " " + err);
            return false;
        }
        emit("DISCOVERY " + addr + " " + std::to_string(udp_.local_port()));
        std::string ip = opt_.announce_ip;
        if (ip.empty() && opt_.bind != "0.0.0.0") ip = opt_.bind;
        std::string port =
            opt_.announce_port.empty() ? std::to_string(listener_.port()) : opt_.announce_port;
        reply_ = noru::sim::discovery_reply(ip, port, opt_.name, opt_.prio, opt_.uuid);
        udp_thread_ = std::thread([this] { discovery_loop(); });
        return true;
    }

    void discovery_loop() {
        char buf[2048];
        while (!stopping_) {
            std::string from;
            uint16_t from_port = 0;
            long n = udp_.recv_from(buf, sizeof buf, 200, &from, &from_port);
            if (n == -2) continue;
            if (n < 0) break;
            if (std::string(buf, static_cast<size_t>(n)) != "WHO_IS_SERVER?") continue;
            emit("WHO " + from + ":" + std::to_string(from_port));
            std::string err;
            if (!udp_.send_to(from, from_port, reply_.data(), reply_.size(), &err))
                emit("ERROR discovery reply " + err);
        }
    }

    void accept_loop() {
        while (!stopping_) {
            TcpSocket s = listener_.accept(-1);
            if (!s.valid()) {
                if (stopping_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            auto c = std::make_shared<Conn>();
            c->peer = s.peer_address() + ":" + std::to_string(s.peer_port());
            c->sock = std::move(s);
            {
                std::lock_guard<std::mutex> lk(conns_mutex_);
                c->id = ++accepted_;
                conns_[c->id] = c;
                // The event goes out before anyone can wait past it.
                emit("CONNECTED " + std::to_string(c->id) + " " + c->peer);
                c->reader = std::thread([this, c] { read_loop(c); });
            }
            conns_cv_.notify_all();
        }
    }

    void read_loop(const std::shared_ptr<Conn>& c) {
        noru::sim::InboundSplitter splitter;
        std::vector<noru::sim::Inbound> msgs;
        std::string id = std::to_string(c->id);
        bool first = true;
        char buf[65536];
        std::string why = "closed by agent";
        for (;;) {
            std::string err;
            long n = c->sock.recv_some(buf, sizeof buf, &err);
            if (n == 0) break;
            if (n < 0) {
                why = c->open ? "error " + err : "closed by console";
                break;
            }
            msgs.clear();
            splitter.feed(buf, static_cast<size_t>(n), msgs);
            for (auto& m : msgs) {
                if (m.type == noru::sim::Inbound::Type::screen) {
                    int w = 0, h = 0;
                    noru::sim::jpeg_size(m.text, &w, &h);
                    {
                        std::lock_guard<std::mutex> il(c->info_mutex);
                        ++c->frames;
                        c->last_frame = Clock::now();
                        c->last_jpeg = m.text;
                    }
                    if (opt_.quiet_frames)
                        frames_summary(false);
                    else
                        emit("SCREEN " + id + " " + std::to_string(m.length) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                } else if (m.type == noru::sim::Inbound::Type::bad_frame) {
                    emit("ERROR " + id + " frame length " + std::to_string(m.length));
                } else if (auto e = noru::sim::exam_submit_event(m.text, id, exam_store_)) {
                    first = false;
                    emit(*e);
                } else {
                    auto k = noru::sim::classify_line(m.text, first);
                    first = false;
                    note_identity(*c, k);
                    emit(k.kind + " " + id + " " + k.payload);
                }
            }
        }
        if (!c->open) why = "closed by console";
        c->open = false;
        c->sock.shutdown();
        emit("CLOSED " + id + " " + why);
    }

    std::vector<std::shared_ptr<Conn>> all_open() {
        std::vector<std::shared_ptr<Conn>> out;
        std::lock_guard<std::mutex> lk(conns_mutex_);
        for (auto& kv : conns_)
            if (kv.second->open) out.push_back(kv.second);
        return out;
    }
    std::vector<std::shared_ptr<Conn>> one_open(int id) {
        std::lock_guard<std::mutex> lk(conns_mutex_);
        auto it = conns_.find(id);
        if (it == conns_.end() || !it->second->open) return {};
        return {it->second};
    }

    std::vector<std::shared_ptr<Conn>> targets() {
        std::vector<std::shared_ptr<Conn>> out;
        if (target_ == "all") return all_open();
        std::lock_guard<std::mutex> lk(conns_mutex_);
        if (target_ == "last") {
            for (auto it = conns_.rbegin(); it != conns_.rend(); ++it)
                if (it->second->open) {
                    out.push_back(it->second);
                    break;
                }
        } else {
            auto it = conns_.find(static_cast<int>(to_long(target_, -1)));
            if (it != conns_.end() && it->second->open) out.push_back(it->second);
        }
        return out;
    }

    // Each directive is one write, so that on loopback it reaches the agent in one read.
    void send(const std::string& data) { send_to(targets(), data); }

    void send_to(const std::vector<std::shared_ptr<Conn>>& ts, const std::string& data) {
        if (ts.empty()) emit("ERROR no connection to send to");
        for (auto& c : ts) {
            std::string err;
            bool ok;
            {
                std::lock_guard<std::mutex> lk(c->write_mutex);
                ok = c->sock.send_all(data, &err);
            }
            if (ok)
                emit("SENT " + std::to_string(c->id) + " " + std::to_string(data.size()));
            else
                emit("ERROR " + std::to_string(c->id) + " send " + err);
        }
    }

    void wait_line(const std::string& pattern) {
        std::unique_lock<std::mutex> lk(g_out_mutex);
        auto found = [&] {
            for (; seen_ < g_history.size(); ++seen_) {
                if (g_history[seen_].find(pattern) != std::string::npos) {
                    ++seen_;
                    return true;
                }
            }
            return false;
        };
        if (!g_out_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms_), found)) {
            lk.unlock();
            emit("TIMEOUT wait_line " + pattern);
        }
    }

    Options opt_;
    noru::sim::HttpFileServer http_{emit};
    noru::sim::FileReceiver file_receiver_{noru::sim::FileReceiver::Kind::send, emit};
    noru::sim::MediaStreams media_{emit};
    noru::sim::FileReceiver collect_receiver_{noru::sim::FileReceiver::Kind::collect, emit};
    noru::sim::ExamStore exam_store_;
    noru::sim::ExamReceiver exam_receiver_{emit, exam_store_};
    noru::sim::PcmServer talk_{noru::sim::PcmServer::Kind::talk, emit};
    noru::sim::PcmServer listen_{noru::sim::PcmServer::Kind::listen, emit};
    noru::sim::GroupVoiceServer group_{emit};
    TcpListener listener_;
    UdpSocket udp_;
    std::string reply_;
    std::thread accept_thread_, udp_thread_;
    std::atomic<bool> stopping_{false};
    std::mutex conns_mutex_;
    std::condition_variable conns_cv_;
    std::map<int, std::shared_ptr<Conn>> conns_;
    long accepted_ = 0;  // guarded by conns_mutex_
    std::string target_ = "all";
    long timeout_ms_ = 30000;
    std::mutex summary_mutex_;
    Clock::time_point last_summary_{};
    size_t seen_ = 0;  // history index wait_line has looked at; guarded by g_out_mutex
};

bool parse_args(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& dst) {
            if (i + 1 >= argc) return false;
            dst = argv[++i];
            return true;
        };
        auto number = [&](int& dst) {
            std::string v;
            if (!value(v)) return false;
            try {
                size_t used = 0;
                dst = std::stoi(v, &used);
                return used == v.size() && dst >= 0 && dst <= 65535;
            } catch (...) {
                return false;
            }
        };
        bool ok = true;
        if (a == "--bind")
            ok = value(o.bind);
        else if (a == "--control-port")
            ok = number(o.control_port);
        else if (a == "--discovery-port")
            ok = number(o.discovery_port);
        else if (a == "--discovery-bind")
            ok = value(o.discovery_bind);
        else if (a == "--no-discovery")
            o.discovery = false;
        else if (a == "--name")
            ok = value(o.name);
        else if (a == "--prio")
            ok = value(o.prio);
        else if (a == "--uuid")
            ok = value(o.uuid);
        else if (a == "--announce-ip")
            ok = value(o.announce_ip);
        else if (a == "--announce-port")
            ok = value(o.announce_port);
        else if (a == "--http-port")
            ok = number(o.http_port);
        else if (a == "--file-port")
            ok = number(o.file_port);
        else if (a == "--collect-port")
            ok = number(o.collect_port);
        else if (a == "--exam-port")
            ok = number(o.exam_port);
        else if (a == "--exam-dir")
            ok = value(o.exam_dir);
        else if (a == "--example-exam")
            ok = value(o.example_exam);
        else if (a == "--talk-port")
            ok = number(o.talk_port);
        else if (a == "--listen-port")
            ok = number(o.listen_port);
        else if (a == "--group-port")
            ok = number(o.group_port);
        else if (a == "--talk-record")
            ok = value(o.talk_record);
        else if (a == "--script")
            ok = value(o.script);
        else if (a == "--exit-after-script")
            o.exit_after_script = true;
        else if (a == "--no-prompt")
            o.prompt = false;
        else if (a == "--quiet-frames")
            o.quiet_frames = true;
        else if (a == "--allow-power")
            o.allow_power = true;
        else if (a == "--gui")
            o.gui = true;
        else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "console_sim: bad argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_args(argc, argv, opt)) {
        usage();
        return 64;
    }
    // The window shows the thumbnails; a line for each would bury its event pane.
    if (opt.gui) opt.quiet_frames = true;
    std::vector<std::string> script;
    if (!opt.script.empty()) {
        std::ifstream in(opt.script);
        if (!in) {
            std::fprintf(stderr, "console_sim: cannot read %s\n", opt.script.c_str());
            return 66;
        }
        for (std::string l; std::getline(in, l);) script.push_back(l);
    }

    Server server(opt);
#ifndef NORU_SIM_GUI
    if (opt.gui) {
        std::fprintf(stderr, "console_sim: this build has no window (built without Qt)\n");
        return 64;
    }
#endif
    if (!server.start()) {
        server.stop();
        return 1;
    }
    bool go_on = true;
    for (const auto& l : script) {
        if (!(go_on = server.run_directive(l))) break;
    }
    if (!opt.script.empty() && go_on) emit("SCRIPT_DONE");
#ifdef NORU_SIM_GUI
    if (go_on && opt.gui) {
        const int rc = noru::sim::run_gui(server, opt.prompt, argc, argv);
        server.stop();
        return rc;
    }
#endif
    if (go_on && !opt.exit_after_script) {
        if (opt.prompt) {
            for (std::string l; go_on && std::getline(std::cin, l);)
                go_on = server.run_directive(l);
        }
        // Without a prompt (or once its input ends) serve until a signal ends the program.
        if (go_on)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    server.stop();
    return 0;
}
