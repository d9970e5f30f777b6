// console_sim: a stand-in for the teacher's console. It answers discovery, accepts agents on
// its control port, prints everything they send as one parseable line per message, and sends
// commands typed at its prompt or read from a script.
//
// Every event is one line on standard output: "<KIND> <connection id> <payload>" for what an
// agent sends (NAME, CID, HOST, LOGIN, ATTEND, PORTS, CHAT, CMD, FILEOK, FILEERR, LINE, SCREEN,
// COLLECTLIST, COLLECTDONE), and LISTEN, DISCOVERY, WHO, CONNECTED, CLOSED, SENT, SCRIPT_DONE,
// TIMEOUT, ERROR for its own. The file transfers print HTTP, FILEPORT, COLLECTPORT, OFFER,
// SERVING, FILEREPLY, HTTP_GET, FILEHDR, FILERECV, FILEFAIL, COLLECTHDR, COLLECTED and COLLECTFAIL.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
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

#include "platform/net.h"
#include "media_streams.h"
#include "transfer_servers.h"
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
    std::string script;
    bool exit_after_script = false;
    bool prompt = true;
};

void usage() {
    std::fprintf(stderr,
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
                 "  --script FILE          run the directives of FILE\n"
                 "  --exit-after-script    end when the script is done\n"
                 "  --no-prompt            do not read directives from standard input\n"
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

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_out_mutex);
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
    g_history.push_back(line);
    g_out_cv.notify_all();
}

// ---- connections ----

struct Conn {
    int id = 0;
    TcpSocket sock;
    std::string peer;
    std::mutex write_mutex;
    std::atomic<bool> open{true};
    std::thread reader;
};

// One `audio` directive is built in memory and written at once; the waits' limit keeps the
// clock arithmetic of sleep and timeout in range.
constexpr long kMaxAudioBytes = 64L << 20;
constexpr long kMaxMillis = 24L * 3600 * 1000;

class Server {
  public:
    explicit Server(Options o) : opt_(std::move(o)) {}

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
        file_receiver_.stop();
        collect_receiver_.stop();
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
    bool run(const std::string& raw_line) {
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
            for (auto& kv : conns_)
                if (kv.second->open)
                    emit("OPEN " + std::to_string(kv.first) + " " + kv.second->peer);
        } else if (word == "stream") {
            media_.stream(rest);
        } else if (word == "sample_play") {
            media_.sample_play(rest);
        } else if (word == "stream_stop") {
            media_.stop(rest.empty() ? "all" : rest);
        } else if (word == "quit" || word == "exit") {
            return false;
        } else {
            emit("ERROR unknown directive: " + word);
        }
        return true;
    }

  private:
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
                    emit("SCREEN " + id + " " + std::to_string(m.length) + " " + std::to_string(w) +
                         "x" + std::to_string(h));
                } else if (m.type == noru::sim::Inbound::Type::bad_frame) {
                    emit("ERROR " + id + " frame length " + std::to_string(m.length));
                } else {
                    auto k = noru::sim::classify_line(m.text, first);
                    first = false;
                    emit(k.kind + " " + id + " " + k.payload);
                }
            }
        }
        if (!c->open) why = "closed by console";
        c->open = false;
        c->sock.shutdown();
        emit("CLOSED " + id + " " + why);
    }

    std::vector<std::shared_ptr<Conn>> targets() {
        std::vector<std::shared_ptr<Conn>> out;
        std::lock_guard<std::mutex> lk(conns_mutex_);
        if (target_ == "all") {
            for (auto& kv : conns_)
                if (kv.second->open) out.push_back(kv.second);
        } else if (target_ == "last") {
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
    void send(const std::string& data) {
        auto ts = targets();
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
        else if (a == "--script")
            ok = value(o.script);
        else if (a == "--exit-after-script")
            o.exit_after_script = true;
        else if (a == "--no-prompt")
            o.prompt = false;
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
    if (!server.start()) {
        server.stop();
        return 1;
    }
    bool go_on = true;
    for (const auto& l : script) {
        if (!(go_on = server.run(l))) break;
    }
    if (!opt.script.empty() && go_on) emit("SCRIPT_DONE");
    if (go_on && !opt.exit_after_script) {
        if (opt.prompt) {
            for (std::string l; go_on && std::getline(std::cin, l);) go_on = server.run(l);
        }
        // Without a prompt (or once its input ends) serve until a signal ends the program.
        while (go_on) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    server.stop();
    return 0;
}
