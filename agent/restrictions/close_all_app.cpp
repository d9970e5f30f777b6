#include "restrictions/close_all_app.h"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"
#include "platform/os_names.h"
#include "restrictions/app_filter.h"

namespace noru::restrictions {

namespace {

using platform::ProcessInfo;

// Besides the system's and the shell's own processes (shared with the application filter).
const std::set<std::string> kEssential = {"windowsterminal.exe"};
const std::set<std::string> kMediaAndBrowsers = {
    "mpv",     "chrome",     "ffplay",     "firefox",    "chromium",
    "mpv.exe", "chrome.exe", "ffplay.exe", "msedge.exe", "firefox.exe"};
const std::set<std::string> kLinuxBrowsers = {"brave",
                                              "opera",
                                              "chrome",
                                              "msedge",
                                              "firefox",
                                              "chromium",
                                              "brave-browser",
                                              "google-chrome",
                                              "microsoft-edge",
                                              "google-chrome-stable",
                                              "microsoft-edge-stable"};
const std::set<std::string> kFolderClasses = {"CabinetWClass", "ExploreWClass"};

constexpr int kDescendantSteps = 12;
constexpr int kCloseTimeoutMs = 1000;
constexpr auto kGrace = std::chrono::milliseconds(1500);

// The kernel cuts a command name to 15 bytes; the program's file name then tells the rest.
std::string process_name(const ProcessInfo& p) {
    std::string name = lower_ascii(p.name);
    const size_t limit = platform::process_name_limit();
    if (limit != 0 && name.size() == limit && !p.path.empty()) {
        const auto cut = p.path.find_last_of('/');
        const std::string file = lower_ascii(p.path.substr(cut == std::string::npos ? 0 : cut + 1));
        if (starts_with(file, name)) name = file;
    }
    return name;
}

bool descendant(const ProcessSnapshot& table, uint32_t pid, uint32_t agent) {
    return table.has_ancestor(pid, agent, kDescendantSteps, true);
}

// Waits up to the grace time for all of them together.
void wait_all_gone(const std::vector<uint32_t>& pids) {
    const auto until = std::chrono::steady_clock::now() + kGrace;
    for (uint32_t pid : pids) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        platform::wait_process_gone(pid, left > 0 ? static_cast<int>(left) : 0);
    }
}

// A window the student can see: visible and not hidden by the compositor (a modern app's
// suspended or parked window reports as visible but is cloaked).
bool on_screen(const platform::TopLevelWindow& w) {
    return w.visible && !w.cloaked;
}

bool may_end(const ProcessSnapshot& table, const AgentIdentity& agent, uint32_t pid) {
    const ProcessInfo* p = table.find(pid);
    return p && pid != agent.pid && !is_essential_image(lower_image_name(p->name), agent.name) &&
           !descendant(table, pid, agent.pid);
}

void close_windows_sequence(const AgentIdentity& agent) {
    const ProcessSnapshot table(platform::list_processes(platform::pf_user | platform::pf_path));
    const ClosePlan plan = close_apps_plan(platform::top_level_windows(), table, agent);
    for (auto w : plan.windows) platform::request_window_close(w, kCloseTimeoutMs);
    std::this_thread::sleep_for(kGrace);

    // The ones that did not close end now (TerminateProcess: a second close request would
    // only ask again). Descendants of the agent got only the close request.
    std::vector<uint32_t> ended;
    for (uint32_t pid : plan.candidates) {
        if (!platform::process_alive(pid) || !may_end(table, agent, pid)) continue;
        platform::kill_process(pid);
        ended.push_back(pid);
    }
    wait_all_gone(ended);
    for (uint32_t pid : ended)
        if (platform::process_alive(pid)) platform::kill_process(pid);

    for (const auto& w : platform::top_level_windows())
        if (on_screen(w) && kFolderClasses.count(platform::window_class_name(w.handle)))
            platform::request_window_close(w.handle, kCloseTimeoutMs);
}

void close_wm_sequence(const AgentIdentity& agent) {
    if (!platform::wm_control_available()) return;
    const ProcessSnapshot table(platform::list_processes(platform::pf_user | platform::pf_path));
    std::set<uint32_t> protected_ids = {agent.pid};
    uint32_t cur = agent.pid;
    for (size_t guard = 0; guard < table.all().size(); ++guard) {
        const ProcessInfo* p = table.find(cur);
        if (!p || p->ppid == 0 || p->ppid == 1) break;
        protected_ids.insert(p->ppid);
        cur = p->ppid;
    }
    for (const auto& p : table.all())
        if (descendant(table, p.pid, agent.pid)) protected_ids.insert(p.pid);

    const auto list = platform::wm_window_list();
    if (!list) return;
    for (const auto& w : parse_wmctrl_list(*list)) {
        if (w.pid <= 1 || w.pid == agent.pid) continue;
        if (protected_ids.count(w.pid)) {
            const ProcessInfo* p = table.find(w.pid);
            if (!p || !is_media_or_browser_name(process_name(*p))) continue;
        }
        platform::wm_close_window(w.id);
    }

    std::vector<uint32_t> targets;
    for (const auto& p : table.all()) {
        const std::string name = process_name(p);
        if (p.pid <= 1 || p.pid == agent.pid || name.empty()) continue;
        if (!agent.user.empty() && p.user != agent.user) continue;
        const bool media = is_media_or_browser_name(name);
        if (!media && !is_linux_browser_name(name)) continue;
        if (!media && descendant(table, p.pid, agent.pid)) continue;
        targets.push_back(p.pid);
    }
    for (uint32_t pid : targets) platform::terminate_process(pid);
    wait_all_gone(targets);
    for (uint32_t pid : targets)
        if (platform::process_alive(pid)) platform::kill_process(pid);
}

}  // namespace

ClosePlan close_apps_plan(const std::vector<platform::TopLevelWindow>& windows,
                          const ProcessSnapshot& table, const AgentIdentity& agent) {
    std::set<uint32_t> owners;
    for (const auto& w : windows)
        if (on_screen(w)) owners.insert(w.pid);

    ClosePlan plan;
    for (uint32_t pid : owners) {
        const ProcessInfo* p = table.find(pid);
        if (!p || pid == agent.pid) continue;
        if (!agent.user.empty() && (p->user.empty() || p->user != agent.user)) continue;
        const std::string name = lower_image_name(p->name);
        if (is_essential_image(name, agent.name)) continue;
        if (descendant(table, pid, agent.pid) && !is_media_or_browser_name(name)) continue;
        plan.candidates.push_back(pid);
    }
    const std::set<uint32_t> chosen(plan.candidates.begin(), plan.candidates.end());
    for (const auto& w : windows)
        if (on_screen(w) && chosen.count(w.pid)) plan.windows.push_back(w.handle);
    return plan;
}

std::vector<WmWindow> parse_wmctrl_list(const std::string& text) {
    std::vector<WmWindow> out;
    for (const auto& line : split_lines(text)) {
        std::istringstream fields(line);
        std::string id, desktop, pid;
        if (!(fields >> id >> desktop >> pid) || !starts_with(id, "0x")) continue;
        size_t used = 0;
        long long n = 0;
        try {
            n = std::stoll(pid, &used);
        } catch (...) {
            continue;
        }
        if (used != pid.size() || n < 0 || n > 0xffffffffLL) continue;
        out.push_back({id, static_cast<uint32_t>(n)});
    }
    return out;
}

bool is_media_or_browser_name(const std::string& lower_name) {
    return kMediaAndBrowsers.count(lower_name) == 1;
}

bool is_linux_browser_name(const std::string& lower_name) {
    return kLinuxBrowsers.count(lower_name) == 1;
}

bool is_essential_image(const std::string& lower_name, const std::string& agent_name) {
    return lower_name == agent_name || kEssential.count(lower_name) == 1 ||
           is_shell_or_system_image(lower_name);
}

void close_all_non_essential_apps() {
    const AgentIdentity agent = current_agent_identity();
    // Where the program can list and close top-level windows itself (Windows); elsewhere
    // through the window manager.
    if (platform::window_steps_supported())
        close_windows_sequence(agent);
    else
        close_wm_sequence(agent);
}

}  // namespace noru::restrictions
