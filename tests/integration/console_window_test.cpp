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

TEST(ConsoleWindow, ThreeAgentsThumbnailsLockAllAndRemoteView) {
    const auto own_display = noru::platform::env_get("DISPLAY");
    ASSERT_TRUE(own_display && !own_display->empty()) << "needs an X server for the window";

    noru::test::TempDir dir;
    LineProcess sim({noru::test::bin_dir() + "/console_sim", "--bind", "127.0.0.1",
                     "--control-port", "0", "--no-discovery", "--gui"},
                    Env{{"QT_QPA_PLATFORM", "xcb"}}, /*stdin_pipe=*/true);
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
    sim.write_stdin("gui action remote 2\n");
    ASSERT_TRUE(sim.wait_prefix(
        "GUI remote 2 " + std::to_string(kScreenW) + "x" + std::to_string(kScreenH), 15s))
        << sim.dump();
    const Env gui_env = {{"DISPLAY", *own_display}};
    // The window and then its size, once it has one: on a loaded machine the window may show
    // before it is laid out, and a query may find nothing or fail the first times.
    std::string win, geo;
    int ww = 0, wh = 0;
    for (int i = 0; i < 200 && (ww < 50 || wh < 50); ++i) {
        if (i) std::this_thread::sleep_for(100ms);
        win = run_text({"xdotool", "search", "--name", "Remote view 2"}, gui_env);
        win = win.substr(0, win.find('\n'));
        if (win.empty()) continue;
        geo = run_text({"xdotool", "getwindowgeometry", "--shell", win}, gui_env);
        std::smatch m;
        if (std::regex_search(geo, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) {
            ww = std::stoi(m[1]);
            wh = std::stoi(m[2]);
        }
    }
    ASSERT_FALSE(win.empty()) << "no remote view window";
    ASSERT_TRUE(ww >= 50 && wh >= 50) << "the remote view window's size: " << geo;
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

    sim.write_stdin("quit\n");
    int code = -1;
    EXPECT_TRUE(sim.wait_exit(20s, &code)) << sim.dump();
    EXPECT_EQ(code, 0);
    for (auto& a : agents) a->stop();
}

}  // namespace
