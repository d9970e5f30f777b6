// Helper program for the platform tests: runs the operations named on its command line in
// order, so that one portable binary can play every kind of child process.
//
//   out TEXT | err TEXT     write TEXT to standard output / error
//   env NAME                the value of NAME and a newline ("<unset>" when missing)
//   cwd                     the working folder and a newline
//   cat                     copy standard input to standard output until its end
//   sleep MS                pause
//   exit CODE               end with CODE
//   guard MUTEX FILE        take the single-instance guard, print its state and a newline,
//                           then hold it until a line (or the end) arrives on standard input
//   on-term TEXT            install the termination handler (prints TEXT), print "ready\n"
//   fds                     one line per open descriptor above 2: "N TARGET" (Linux)
//   argv ARGS...            every following argument on its own line
//   spawn PATH N OPS...     start PATH with the next N operations (standard streams on the
//                           null device), print its id and a newline, go on after them
//   ignore-term             ignore termination requests (SIGTERM), print "ready\n"
//   sweep WAIT NAMES...     end_processes_by_image_name(NAMES, WAIT), print the count
//
// Started under the name "xdg-open", "xmessage", "chromium", "chromium-browser" or
// "url-handler" it stands in for that tool: it writes its arguments (one per line), for the
// browsers where its standard streams lead ("FD0:/dev/null", Linux) and the name it ran as
// ("AS:chromium"), and then (but for "url-handler") its standard input to the file named by
// NORU_FAKE_TOOL_LOG.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;

namespace {

void put(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

std::string read_stdin() {
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
    return data;
}

std::string g_term_text;
void on_term() {
    put(stdout, g_term_text);
}

int fake_tool(const std::string& stem, int argc, char** argv) {
    auto log = pf::env_get("NORU_FAKE_TOOL_LOG");
    if (!log) return 3;
    std::string data;
    for (int i = 1; i < argc; ++i) data += std::string(argv[i]) + "\n";
    if (stem.rfind("chromium", 0) == 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (!ec) data += "FD" + std::to_string(fd) + ":" + target.string() + "\n";
        }
        data += "AS:" + stem + "\n";
    }
    // A handler started by the shell has no standard input of ours to read.
    if (stem != "url-handler") data += "STDIN:" + read_stdin();
    // Written whole and renamed, so that the test never reads half of it.
    const std::string tmp = *log + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 4;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return pf::atomic_replace(tmp, *log) ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string stem = fs::u8path(argv[0]).stem().u8string();
    for (const char* tool : {"xdg-open", "xmessage", "chromium", "chromium-browser", "url-handler"})
        if (stem == tool) return fake_tool(stem, argc, argv);

    std::unique_ptr<pf::SingleInstance> guard;
    // Not stopped when this program ends: the children outlive it, as a real program's may.
    std::vector<std::unique_ptr<pf::Process>> children;
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        auto arg = [&]() -> std::string {
            if (i + 1 >= argc) {
                put(stderr, "missing argument for " + op + "\n");
                std::exit(90);
            }
            return argv[++i];
        };
        if (op == "out") {
            put(stdout, arg());
        } else if (op == "err") {
            put(stderr, arg());
        } else if (op == "env") {
            auto v = pf::env_get(arg());
            put(stdout, (v ? *v : std::string("<unset>")) + "\n");
        } else if (op == "cwd") {
            put(stdout, fs::current_path().u8string() + "\n");
        } else if (op == "cat") {
            put(stdout, read_stdin());
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg())));
        } else if (op == "exit") {
            return std::stoi(arg());
        } else if (op == "guard") {
            const std::string mutex = arg();
            const std::string file = arg();
            guard = pf::SingleInstance::acquire(mutex, file);
            switch (guard->state()) {
                case pf::SingleInstance::State::primary:
                    put(stdout, "primary\n");
                    break;
                case pf::SingleInstance::State::already_running:
                    put(stdout, "already_running\n");
                    break;
                case pf::SingleInstance::State::unguarded:
                    put(stdout, "unguarded\n");
                    break;
            }
            std::string line;
            std::getline(std::cin, line);
        } else if (op == "on-term") {
            g_term_text = arg();
            pf::on_termination_request(on_term);
            put(stdout, "ready\n");
        } else if (op == "fds") {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
                const std::string name = e.path().filename().string();
                if (std::atoi(name.c_str()) <= 2) continue;
                put(stdout, name + " " + fs::read_symlink(e.path(), ec).string() + "\n");
            }
        } else if (op == "argv") {
            while (i + 1 < argc) put(stdout, std::string(argv[++i]) + "\n");
        } else if (op == "spawn") {
            pf::ProcessOptions o;
            o.args.push_back(arg());
            const int n = std::stoi(arg());
            for (int k = 0; k < n; ++k) o.args.push_back(arg());
            o.in = o.out = o.err = pf::Stdio::null();
            std::string err;
            auto child = pf::Process::start(o, &err);
            if (!child) {
                put(stderr, "spawn: " + err + "\n");
                return 92;
            }
            put(stdout, std::to_string(child->pid()) + "\n");
            children.push_back(std::move(child));
        } else if (op == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
            put(stdout, "ready\n");
        } else if (op == "sweep") {
            const int wait_ms = std::stoi(arg());
            std::vector<std::string> names;
            while (i + 1 < argc) names.push_back(argv[++i]);
            put(stdout, std::to_string(pf::end_processes_by_image_name(names, wait_ms)) + "\n");
        } else {
            put(stderr, "unknown operation " + op + "\n");
            return 91;
        }
    }
    return 0;
}
