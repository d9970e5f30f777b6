// The console window with three real agents, each on an X server of its own: their live
// thumbnails in the grid, "lock all" darkening every agent's screen, and the remote view of
// one agent showing its screen and moving its pointer on a click.
#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include "console_sim/line_process.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/system_info.h"
#include "support/test_util.h"

// Last: Xlib defines names (None, Bool) that the test framework uses.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using noru::test::LineProcess;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kScreenW = 640, kScreenH = 400;

// An X server of its own for one agent, with a white desktop so that a lock shows as dark.
struct AgentDisplay {
    std::unique_ptr<LineProcess> xvfb;
    std::string name;
    Display* dpy = nullptr;

    AgentDisplay() {
        xvfb = std::make_unique<LineProcess>(
            std::vector<std::string>{
                "Xvfb", "-displayfd", "1", "-screen", "0",
                std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten",
                "tcp", "+extension", "XTEST"},
            Env{}, false);
        auto l = xvfb->wait_line(
            [](const std::string& s) { return std::regex_match(s, std::regex("[0-9]+")); }, 20s);
        if (!l) return;
        name = ":" + *l;
        dpy = XOpenDisplay(name.c_str());
        if (!dpy) return;
        const Window root = DefaultRootWindow(dpy);
        XSetWindowBackground(dpy, root, 0xFFFFFF);
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }
    ~AgentDisplay() {
        if (dpy) XCloseDisplay(dpy);
    }
    std::pair<int, int> pointer() const {
        Window r, c;
        int rx = -1, ry = -1, wx, wy;
        unsigned mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
};

// Mean grey level (0-255) of a JPEG, -1 when it cannot be read.
double mean_grey(const std::string& jpeg) {
    tjhandle t = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    double mean = -1;
    if (tjDecompressHeader3(t, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w,
                            &h, &sub, &cs) == 0) {
        std::vector<unsigned char> grey(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (tjDecompress2(t, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          grey.data(), w, 0, h, TJPF_GRAY, 0) == 0) {
            double sum = 0;
            for (unsigned char g : grey) sum += g;
            mean = sum / static_cast<double>(grey.size());
        }
    }
    tjDestroy(t);
    return mean;
}

std::string run_text(const std::vector<std::string>& argv, const Env& env) {
    LineProcess p(argv, env, false);
    int code = -1;
    p.wait_exit(10s, &code);
    std::string out;
    for (const auto& l : p.lines()) out += l + "\n";
    return out;
}

std::vector<std::string> console_window_args() {
    return {noru::test::bin_dir() + "/console_sim",
            "--bind",
            "127.0.0.1",
            "--control-port",
            "0",
            "--no-discovery",
            "--gui"};
}

// Opens agent `id`'s remote view from the window and waits for its picture; its X window id
// (empty when it did not open).
std::string open_remote_view(LineProcess& sim, int id, const Env& gui_env) {
    const std::string n = std::to_string(id);
    sim.write_stdin("gui action remote " + n + "\n");
    if (!sim.wait_prefix(
            "GUI remote " + n + " " + std::to_string(kScreenW) + "x" + std::to_string(kScreenH),
            15s))
        return {};
    std::string win;
    for (int i = 0; i < 50 && win.empty(); ++i) {
        win = run_text({"xdotool", "search", "--name", "Remote view " + n}, gui_env);
        win = win.substr(0, win.find('\n'));
        if (win.empty()) std::this_thread::sleep_for(100ms);
    }
    return win;
}

TEST(ConsoleWindow, ThreeAgentsThumbnailsLockAllAndRemoteView) {
    const auto own_display = noru::platform::env_get("DISPLAY");
    ASSERT_TRUE(own_display && !own_display->empty()) << "needs an X server for the window";

    noru::test::TempDir dir;
    LineProcess sim(console_window_args(), Env{{"QT_QPA_PLATFORM", "xcb"}},
                    /*stdin_pipe=*/true);
    auto listen = sim.wait_prefix("LISTEN ", 10s);
    ASSERT_TRUE(listen) << sim.dump();
    const std::string port = listen->substr(listen->rfind(' ') + 1);

    std::vector<std::unique_ptr<AgentDisplay>> displays;
    std::vector<std::unique_ptr<LineProcess>> agents;
    for (int i = 0; i < 3; ++i) {
        displays.push_back(std::make_unique<AgentDisplay>());
        ASSERT_TRUE(displays.back()->dpy) << "Xvfb for agent " << i;
        const std::string home = dir.file("home" + std::to_string(i));
        noru::platform::make_dirs(home + "/.config/NORU");
        noru::platform::make_dirs(home + "/tmp");
        noru::test::write_file(
            home + "/.config/NORU/client_profile.json",
            nlohmann::json{{"preferred_server", {{"ip", "127.0.0.1"}, {"port", std::stoi(port)}}},
                           {"display_name", "Học sinh " + std::to_string(i + 1)}}
                .dump());
        agents.push_back(std::make_unique<LineProcess>(
            std::vector<std::string>{noru::test::bin_dir() + "/Norudesk"},
            Env{{"HOME", home},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"TMPDIR", home + "/tmp"},
                {"DISPLAY", displays.back()->name},
                {"USERNAME", "hs" + std::to_string(i + 1)},
                {"NORU_NO_MODAL_BOXES", "1"},
                {"QT_QPA_PLATFORM", "xcb"}},
            false));
    }
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(sim.wait_prefix("PORTS " + std::to_string(i) + " ", 30s)) << sim.dump();

    // All three tiles carry a picture.
    bool three = false;
    for (int i = 0; i < 100 && !three; ++i) {
        const size_t from = sim.line_count();
        sim.write_stdin("gui state\n");
        auto l = sim.wait_prefix("GUI agents=", 5s, from);
        three = l && l->rfind("GUI agents=3 pictures=3", 0) == 0;
        if (!three) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(three) << sim.dump();
    if (auto art = noru::platform::env_get("NORU_ARTIFACTS"); art && !art->empty()) {
        noru::platform::make_dirs(*art);
        sim.write_stdin("gui grab " + *art + "/console_window_three_agents.png\n");
        EXPECT_TRUE(sim.wait_prefix("GUI grabbed ", 10s)) << sim.dump();
    }

    // The latest thumbnail of agent `id`, through the prompt's shot directive.
    auto thumbnail = [&](int id) {
        const std::string file = dir.file("t" + std::to_string(id) + ".jpg");
        const size_t from = sim.line_count();
        sim.write_stdin("shot " + std::to_string(id) + " " + file + "\n");
        return sim.wait_prefix("SHOT " + std::to_string(id) + " ", 5s, from)
                   ? noru::test::read_file(file)
                   : std::string();
    };
    for (int id = 1; id <= 3; ++id) EXPECT_GT(mean_grey(thumbnail(id)), 150) << "agent " << id;

    sim.write_stdin("gui action lock_all\n");
    ASSERT_TRUE(sim.wait_prefix("GUI action lock_all", 5s)) << sim.dump();
    for (int id = 1; id <= 3; ++id) {
        double grey = 255;
        for (int i = 0; i < 100 && grey > 80; ++i) {
            std::this_thread::sleep_for(100ms);
            grey = mean_grey(thumbnail(id));
        }
        EXPECT_LT(grey, 80) << "agent " << id << " not covered";
    }
    sim.write_stdin("gui action unlock_all\n");
    for (int id = 1; id <= 3; ++id) {
        double grey = 0;
        for (int i = 0; i < 100 && grey < 150; ++i) {
            std::this_thread::sleep_for(100ms);
            grey = mean_grey(thumbnail(id));
        }
        EXPECT_GT(grey, 150) << "agent " << id << " still covered";
    }

    // The remote view of agent 2: its picture comes, a click at the view's centre moves that
    // agent's pointer to the centre of its screen and no other agent's.
    const auto before1 = displays[0]->pointer();
    const Env gui_env = {{"DISPLAY", *own_display}};
    const std::string win = open_remote_view(sim, 2, gui_env);
    ASSERT_FALSE(win.empty()) << "no remote view window\n" << sim.dump();
    // Once its first picture has sized it to the student's screen.
    std::string geo;
    std::smatch m;
    for (int i = 0; i < 200; ++i) {
        geo = run_text({"xdotool", "getwindowgeometry", "--shell", win}, gui_env);
        if (std::regex_search(geo, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(std::regex_search(geo, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) << geo;
    const int ww = std::stoi(m[1]), wh = std::stoi(m[2]);
    run_text({"xdotool", "mousemove", "--window", win, std::to_string(ww / 2),
              std::to_string(wh / 2), "click", "1"},
             gui_env);
    bool moved = false;
    std::pair<int, int> at{};
    for (int i = 0; i < 100 && !moved; ++i) {
        at = displays[1]->pointer();
        moved = std::abs(at.first - kScreenW / 2) <= 3 && std::abs(at.second - kScreenH / 2) <= 3;
        if (!moved) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(moved) << "agent 2's pointer at " << at.first << "," << at.second << "\n"
                       << sim.dump();
    EXPECT_EQ(displays[0]->pointer(), before1);

    // A file offered without a transfer id: the agent's report carries "None" there, which the
    // Events pane puts in words.
    const std::string offered = dir.path() + "/bài 1.txt";
    noru::test::write_file(offered, "nội dung\n");
    const size_t before_offer = sim.line_count();
    sim.write_stdin("target 3\noffer " + offered + "|name=bài 1.txt\ntarget all\n");
    ASSERT_TRUE(sim.wait_prefix("FILEOK 3 None|bài 1.txt", 30s, before_offer)) << sim.dump();
    const size_t before_events = sim.line_count();
    sim.write_stdin("gui events\n");
    ASSERT_TRUE(sim.wait_prefix("GUI events end", 10s, before_events)) << sim.dump();
    bool worded = false, raw = false;
    const std::vector<std::string> printed = sim.lines();
    for (size_t i = before_events; i < printed.size(); ++i) {
        const std::string& l = printed[i];
        worded = worded || l == "GUI event ✓ 3: file received: bài 1.txt";
        raw = raw || (l.rfind("GUI event ", 0) == 0 && l.find("None") != std::string::npos);
    }
    EXPECT_TRUE(worded) << sim.dump();
    EXPECT_FALSE(raw) << sim.dump();

    sim.write_stdin("quit\n");
    int code = -1;
    EXPECT_TRUE(sim.wait_exit(20s, &code)) << sim.dump();
    EXPECT_EQ(code, 0);
    for (auto& a : agents) a->stop();
}

// The remote view opens at the student's screen size when that fits the desktop, and what is
// typed into it arrives whole on the student's side, letters without a key included: typed
// into the attendance dialog there, it comes back as the [ATTEND] answer.
TEST(ConsoleWindow, RemoteViewFitsAndTypesVietnamese) {
    const auto own_display = noru::platform::env_get("DISPLAY");
    ASSERT_TRUE(own_display && !own_display->empty()) << "needs an X server for the window";
    noru::test::TempDir dir;
    LineProcess sim(console_window_args(), Env{{"QT_QPA_PLATFORM", "xcb"}},
                    /*stdin_pipe=*/true);
    auto listen = sim.wait_prefix("LISTEN ", 10s);
    ASSERT_TRUE(listen) << sim.dump();
    const std::string port = listen->substr(listen->rfind(' ') + 1);

    AgentDisplay display;
    ASSERT_TRUE(display.dpy);
    const std::string home = dir.file("home");
    noru::platform::make_dirs(home + "/.config/NORU");
    noru::platform::make_dirs(home + "/tmp");
    noru::test::write_file(
        home + "/.config/NORU/client_profile.json",
        nlohmann::json{{"preferred_server", {{"ip", "127.0.0.1"}, {"port", std::stoi(port)}}}}
            .dump());
    LineProcess agent({noru::test::bin_dir() + "/Norudesk"},
                      Env{{"HOME", home},
                          {"XDG_CONFIG_HOME", home + "/.config"},
                          {"XDG_DATA_HOME", home + "/.local/share"},
                          {"TMPDIR", home + "/tmp"},
                          {"DISPLAY", display.name},
                          {"USERNAME", "hs1"},
                          {"NORU_NO_MODAL_BOXES", "1"},
                          {"QT_QPA_PLATFORM", "xcb"}},
                      false);
    ASSERT_TRUE(sim.wait_prefix("PORTS 1 ", 30s)) << sim.dump();

    const Env gui_env = {{"DISPLAY", *own_display}};
    const std::string win = open_remote_view(sim, 1, gui_env);
    ASSERT_FALSE(win.empty()) << "no remote view window\n" << sim.dump();
    // The student's 640x400 screen fits the desktop: shown pixel for pixel, not at 800x500.
    std::smatch m;
    std::string geo;
    for (int i = 0; i < 50; ++i) {
        geo = run_text({"xdotool", "getwindowgeometry", "--shell", win}, gui_env);
        if (std::regex_search(geo, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)")) &&
            std::stoi(m[1]) == kScreenW && std::stoi(m[2]) == kScreenH)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(
        geo.find("WIDTH=" + std::to_string(kScreenW) + "\nHEIGHT=" + std::to_string(kScreenH)),
        std::string::npos)
        << geo;

    // The attendance dialog on the student's side has the keyboard; the view is focused here.
    // Asked from the window: its attendance pane starts a round (the name the agent sent on
    // connecting is not an answer).
    sim.write_stdin("gui action attendance 1\n");
    ASSERT_TRUE(agent.wait_line(
        [](const std::string& l) { return l.find("Nhận lệnh: diem_danh") != std::string::npos; },
        15s))
        << agent.dump();
    std::this_thread::sleep_for(1s);  // the dialog is shown and focused
    run_text({"xdotool", "windowfocus", "--sync", win}, gui_env);
    // xdotool types a letter the keymap lacks by mapping it to a spare key for that one stroke
    // and back; on a loaded machine the window read some strokes after the mapping had gone
    // (the "ễ" was lost). The name's two such letters get keys of their own first (this X
    // server is the test's own).
    run_text({"xmodmap", "-e", "keycode 253 = U1EC5", "-e", "keycode 254 = abreve"}, gui_env);
    const std::string name = "Nguyễn Văn A";
    run_text({"xdotool", "type", "--delay", "60", name}, gui_env);
    run_text({"xdotool", "key", "Return"}, gui_env);
    auto attend = sim.wait_prefix("ATTEND 1 ", 20s);
    ASSERT_TRUE(attend) << sim.dump() << agent.dump();
    EXPECT_GE(attend->size(), name.size());
    EXPECT_EQ(attend->substr(attend->size() - name.size()), name) << *attend;
    // The pane: the round's head, then one row with the time, the agent and the name.
    const size_t from = sim.line_count();
    sim.write_stdin("gui attendance\n");
    ASSERT_TRUE(sim.wait_prefix("GUI attendance rows=", 5s, from)) << sim.dump();
    std::vector<std::string> rows;
    const std::vector<std::string> lines = sim.lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("GUI attendance ", 0) == 0 && l.rfind("GUI attendance rows=", 0) != 0)
            rows.push_back(l.substr(15));
    }
    ASSERT_EQ(rows.size(), 2u) << sim.dump();
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("Asked agent 1 at \\d\\d:\\d\\d:\\d\\d")))
        << rows[0];
    EXPECT_TRUE(std::regex_match(rows[1], std::regex("\\d\\d:\\d\\d:\\d\\d  1  .*"))) << rows[1];
    EXPECT_EQ(rows[1].substr(rows[1].size() - name.size()), name);

    sim.write_stdin("quit\n");
    int code = -1;
    EXPECT_TRUE(sim.wait_exit(20s, &code)) << sim.dump();
    agent.stop();
}

std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A submission on the control line becomes a row of the exam view, scored against the key it
// echoes; the row's details list every answer beside its key.
TEST(ConsoleWindow, ExamViewShowsASubmissionScored) {
    const auto own_display = noru::platform::env_get("DISPLAY");
    ASSERT_TRUE(own_display && !own_display->empty()) << "needs an X server for the window";
    noru::test::TempDir dir;
    std::vector<std::string> args = console_window_args();
    args.insert(args.end(), {"--exam-dir", dir.path()});
    LineProcess sim(args, Env{{"QT_QPA_PLATFORM", "xcb"}}, /*stdin_pipe=*/true);
    auto listen = sim.wait_prefix("LISTEN ", 10s);
    ASSERT_TRUE(listen) << sim.dump();
    const auto port = static_cast<uint16_t>(std::stoi(listen->substr(listen->rfind(' ') + 1)));

    nlohmann::ordered_json exam = nlohmann::ordered_json::parse(
        noru::test::read_file(noru::test::source_dir() + "/docs/examples/de_auto.json"));
    nlohmann::ordered_json rec = {{"type", "exam_result"},
                                  {"submitted_at", "2027-01-03 10:15:00"},
                                  {"meta", {{"class_name", "10A1"}, {"auto_submitted", false}}},
                                  {"exam_meta", {{"title", exam["title"]}}},
                                  {"exam", exam},
                                  {"answers", {1, {0}, 1, {"hanoi", "five"}, {0, 2, 1}}}};
    std::string err;
    auto agent = noru::platform::TcpSocket::connect("127.0.0.1", port, 3000, &err);
    ASSERT_TRUE(agent.valid()) << err;
    ASSERT_TRUE(agent.send_all("Lan\n[CID]c1\n[HOST]pc1\n[LOGIN]lan\n"));
    ASSERT_TRUE(sim.wait_prefix("CONNECTED 1 ", 10s)) << sim.dump();
    ASSERT_TRUE(agent.send_all("[CMD]__exam_submit__|b64=" + base64(rec.dump()) + "\n"));
    ASSERT_TRUE(sim.wait_prefix("EXAMSUBMIT 1 ", 10s)) << sim.dump();

    const size_t from = sim.line_count();
    sim.write_stdin("gui exams 1\n");
    ASSERT_TRUE(sim.wait_prefix("GUI exams rows=1", 10s, from)) << sim.dump();
    auto row = sim.wait_prefix("GUI exam 1 ", 0ms, from);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row,
              "GUI exam 1 1 · Lan | 10A1 | 2027-01-03 10:15:00 | by hand | 3/9 "
              "Không đạt");
    auto first = sim.wait_prefix("GUI exam_question mcq_single ", 0ms, from);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "GUI exam_question mcq_single answer=1 table key=1 table score=1/1");
    auto blanks = sim.wait_prefix("GUI exam_question fill_blank ", 0ms, from);
    ASSERT_TRUE(blanks);
    EXPECT_NE(blanks->find("score=1/2"), std::string::npos) << *blanks;
    agent.close();
    sim.write_stdin("quit\n");
    int code = -1;
    EXPECT_TRUE(sim.wait_exit(20s, &code)) << sim.dump();
}

}  // namespace
