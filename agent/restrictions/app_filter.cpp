#include "restrictions/app_filter.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <QString>

#include "core/log.h"
#include "core/stop.h"
#include "core/text.h"
#include "platform/os_names.h"
#include "platform/system_info.h"
#include "platform/window_steps.h"

namespace noru::restrictions {

namespace {

using platform::ProcessInfo;

// The system's and the desktop shell's own processes, which neither the application filter
// nor closing applications may end: the modern shell (Start, search, notifications, the
// keyboard's input method) runs in these hosts, and their hidden windows report as visible.
const std::set<std::string> kShellAndSystem = {"system",
                                               "registry",
                                               "memcompression",
                                               "cmd.exe",
                                               "dwm.exe",
                                               "pwsh.exe",
                                               "smss.exe",
                                               "csrss.exe",
                                               "lsass.exe",
                                               "ctfmon.exe",
                                               "conhost.exe",
                                               "svchost.exe",
                                               "widgets.exe",
                                               "wininit.exe",
                                               "explorer.exe",
                                               "searchui.exe",
                                               "services.exe",
                                               "winlogon.exe",
                                               "searchapp.exe",
                                               "searchhost.exe",
                                               "powershell.exe",
                                               "fontdrvhost.exe",
                                               "runtimebroker.exe",
                                               "textinputhost.exe",
                                               "shellexperiencehost.exe",
                                               "applicationframehost.exe",
                                               "startmenuexperiencehost.exe"};

constexpr int kParentSteps = 8;
constexpr auto kPause = std::chrono::milliseconds(800);

// How the console's values read as text (numbers as written, True/False, None).
std::string json_text(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    return v.dump();
}

std::string text_or(const nlohmann::json& j, const char* key, const char* dflt) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return dflt;
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
    const std::string v = lower_ascii(it->get<std::string>());
    return v.empty() ? dflt : v;
}

// Titles, entries and image names may be Vietnamese: lower case beyond ASCII, the same way
// on both sides of every comparison.
std::string lower_text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size())).toLower().toStdString();
}

// Characters, not bytes, of a UTF-8 text.
size_t char_count(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string file_name(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::mutex g_mu;
AppFilterConfig g_cfg;  // guarded by g_mu
// Each watchdog has its own stop signal (OwnedThread): an old one that has not yet seen its
// stop never runs on with a new one's.
std::unique_ptr<OwnedThread> g_watchdog;  // guarded by g_mu

AppFilterConfig current_cfg() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_cfg;
}

void add_once(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Waits up to 0.8 s for the asked ones, then kills those still there that may still be
// ended.
void force(const std::vector<uint32_t>& asked, const AgentIdentity& agent) {
    auto still = [&](const std::vector<uint32_t>& pids) {
        std::vector<uint32_t> keep;
        const ProcessSnapshot now(platform::list_processes(platform::pf_user));
        for (uint32_t pid : pids) {
            const ProcessInfo* p = now.find(pid);
            if (p && !app_filter_skip(*p, agent, now)) keep.push_back(pid);
        }
        return keep;
    };
    std::vector<uint32_t> left = still(asked);
    const auto until = std::chrono::steady_clock::now() + kPause;
    for (uint32_t pid : left) {
        const auto rest = until - std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rest).count();
        platform::wait_process_gone(pid, ms > 0 ? static_cast<int>(ms) : 0);
    }
    for (uint32_t pid : still(left)) platform::kill_process(pid);
}

void watchdog_pass(const AgentIdentity& agent) {
    AppFilterConfig cfg = current_cfg();
    add_once(cfg.whitelist, "explorer.exe");
    add_once(cfg.whitelist, agent.name);
    const auto titles = window_titles();
    const ProcessSnapshot table(platform::list_processes(platform::pf_path | platform::pf_user));
    const auto plan = app_filter_plan(cfg, table, titles, agent);
    // Ended at once (TerminateProcess), as the rule says: a close request would let the
    // program ask the student first.
    for (uint32_t pid : plan) platform::kill_process(pid);
    force(plan, agent);
}

void watchdog(StopSignal& stop) {
    if (!platform::application_filter_enforced()) return;
    const AgentIdentity agent = current_agent_identity();
    while (!stop.requested()) {
        try {
            if (current_cfg().mode != "off") watchdog_pass(agent);
        } catch (...) {
            // A failed pass never ends the watchdog; only the stop signal does.
        }
        if (stop.wait_for_ms(kPause.count())) break;
    }
}

}  // namespace

std::vector<std::string> normalised_list(const nlohmann::json& list) {
    std::vector<std::string> out;
    if (list.is_null()) return out;
    if (!list.is_array()) throw std::runtime_error("list expected, got " + list.dump());
    for (const auto& v : list) {
        const std::string t = lower_text(trim(utf8_sanitize(json_text(v))));
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

AppFilterConfig app_filter_config(const nlohmann::json& payload) {
    AppFilterConfig c;
    if (payload.is_null()) return c;
    if (!payload.is_object()) throw std::runtime_error("JSON payload is not an object");
    c.mode = text_or(payload, "mode", "off");
    c.match = text_or(payload, "match", "exe");
    auto list = [&](const char* key) {
        auto it = payload.find(key);
        return it == payload.end() ? std::vector<std::string>{} : normalised_list(*it);
    };
    c.whitelist = list("whitelist");
    c.blacklist = list("blacklist");
    return c;
}

void app_filter_apply(const nlohmann::json& payload) {
    const AppFilterConfig c = app_filter_config(payload);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_cfg = c;
    }
    if (c.mode == "off")
        app_filter_stop();
    else
        app_filter_start(c);
}

void app_filter_start(const AppFilterConfig& cfg) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_cfg = cfg;
    }
    app_filter_stop();
    if (cfg.mode == "off") {
        out("🛡️ AppFilter: OFF (no watchdog).");
        return;
    }
    auto w = std::make_unique<OwnedThread>(watchdog);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_watchdog = std::move(w);
    }
    out("🛡️ AppFilter: START mode=" + cfg.mode + " match=" + cfg.match);
}

void app_filter_stop() {
    std::unique_ptr<OwnedThread> w;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        w = std::move(g_watchdog);
    }
    // A pass stuck in the system past the wait is left to finish on its own; its signal
    // keeps it from starting another.
    if (w) w->stop_within(1500);
}

AppFilterConfig app_filter_get_cfg() {
    return current_cfg();
}

bool app_filter_running() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_watchdog != nullptr;
}

AgentIdentity current_agent_identity() {
    AgentIdentity a;
    a.pid = platform::current_pid();
    if (auto me = platform::process_info(a.pid, platform::pf_user)) {
        a.name = lower_image_name(me->name);
        a.user = me->user;
    }
    return a;
}

ProcessSnapshot::ProcessSnapshot(std::vector<ProcessInfo> procs) : procs_(std::move(procs)) {
    for (size_t i = 0; i < procs_.size(); ++i) index_[procs_[i].pid] = i;
}

const ProcessInfo* ProcessSnapshot::find(uint32_t pid) const {
    auto it = index_.find(pid);
    return it == index_.end() ? nullptr : &procs_[it->second];
}

bool ProcessSnapshot::has_ancestor(uint32_t pid, uint32_t ancestor, int max_steps,
                                   bool init_ends) const {
    uint32_t cur = pid;
    for (int i = 0; i < max_steps; ++i) {
        const ProcessInfo* p = find(cur);
        if (!p || p->ppid == 0 || (init_ends && p->ppid == 1)) return false;
        if (p->ppid == ancestor) return true;
        cur = p->ppid;
    }
    return false;
}

bool is_shell_or_system_image(const std::string& lower_name) {
    return kShellAndSystem.count(lower_name) == 1;
}

bool is_protected_image(const std::string& lower_name) {
    // The filter also spares every ffplay: the agent's own players may be started anew.
    return is_shell_or_system_image(lower_name) || lower_name == "ffplay.exe";
}

std::string lower_image_name(const std::string& name) {
    return lower_text(name);
}

bool app_filter_skip(const ProcessInfo& p, const AgentIdentity& agent,
                     const ProcessSnapshot& table) {
    const std::string name = lower_image_name(p.name);
    if (p.pid == agent.pid) return true;
    if (is_protected_image(name)) return true;
    if (!agent.name.empty() && name == agent.name) return true;
    if (!agent.user.empty() && (p.user.empty() || p.user != agent.user)) return true;
    if (table.has_ancestor(p.pid, agent.pid, kParentSteps, false)) return true;
    return table.has_ancestor(agent.pid, p.pid, kParentSteps, false);
}

bool wildcard_match(const std::string& pattern, const std::string& text) {
    // Iterative matching with one back-tracking point for the last "*".
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    auto one = [&](size_t& pi, char c) -> bool {
        const char pc = pattern[pi];
        if (pc == '?') {
            ++pi;
            return true;
        }
        if (pc == '[') {
            size_t j = pi + 1;
            const bool negate = j < pattern.size() && pattern[j] == '!';
            if (negate) ++j;
            size_t k = j;
            if (k < pattern.size() && pattern[k] == ']') ++k;  // "]" first is a member
            while (k < pattern.size() && pattern[k] != ']') ++k;
            if (k >= pattern.size()) {  // no closing bracket: a plain "["
                if (c != '[') return false;
                ++pi;
                return true;
            }
            bool hit = false;
            for (size_t m = j; m < k; ++m) {
                if (m + 2 < k && pattern[m + 1] == '-') {
                    hit = hit || (c >= pattern[m] && c <= pattern[m + 2]);
                    m += 2;
                } else {
                    hit = hit || c == pattern[m];
                }
            }
            if (hit == negate) return false;
            pi = k + 1;
            return true;
        }
        if (pc == '/' ? (c == '/' || c == '\\') : pc == c) {
            ++pi;
            return true;
        }
        return false;
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            mark = t;
            continue;
        }
        size_t pi = p;
        if (p < pattern.size() && one(pi, text[t])) {
            p = pi;
            ++t;
            continue;
        }
        if (star == std::string::npos) return false;
        p = star;
        t = ++mark;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool in_app_list(const ProcessInfo& p, const std::vector<std::string>& list,
                 const std::string& match, const std::string& mode, const std::string& title) {
    if (match == "exe") {
        const std::string name = lower_image_name(p.name);
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    if (match == "path") {
        const std::string path = lower_text(p.path);
        if (path.empty()) return false;
        const std::string name = file_name(path);
        for (const auto& e : list) {
            if (char_count(e) < 4) continue;
            if (name == e || ends_with(path, "\\" + e) || ends_with(path, "/" + e) ||
                wildcard_match(e, name) || wildcard_match(e, path))
                return true;
        }
        return false;
    }
    // Title rules never end a window-less process.
    if (match != "title" || title.empty()) return mode == "allow";
    for (const auto& e : list)
        if (title.find(e) != std::string::npos) return true;
    return false;
}

std::vector<uint32_t> app_filter_group(const ProcessInfo& p, const AgentIdentity& agent,
                                       const ProcessSnapshot& table) {
    std::vector<uint32_t> group;
    if (app_filter_skip(p, agent, table)) return group;
    std::set<uint32_t> seen = {p.pid};
    group.push_back(p.pid);
    // Descendants, level by level. A spared process (a protected cmd.exe between a game and
    // its helper) stays, but the walk goes on below it.
    std::vector<uint32_t> level = {p.pid};
    std::set<uint32_t> walked = {p.pid};
    for (size_t i = 0; i < level.size(); ++i) {
        for (const auto& c : table.all()) {
            if (c.ppid != level[i] || !walked.insert(c.pid).second) continue;
            level.push_back(c.pid);
            if (app_filter_skip(c, agent, table)) continue;
            seen.insert(c.pid);
            group.push_back(c.pid);
        }
    }
    const std::string name = lower_image_name(p.name);
    if (!is_protected_image(name)) {
        for (const auto& o : table.all()) {
            if (seen.count(o.pid) || lower_image_name(o.name) != name ||
                app_filter_skip(o, agent, table))
                continue;
            seen.insert(o.pid);
            group.push_back(o.pid);
        }
    }
    return group;
}

std::vector<uint32_t> app_filter_plan(const AppFilterConfig& cfg, const ProcessSnapshot& table,
                                      const std::map<uint32_t, std::string>& titles,
                                      const AgentIdentity& agent) {
    std::vector<uint32_t> plan;
    std::set<uint32_t> asked;
    if (cfg.mode == "off") return plan;
    for (const auto& p : table.all()) {
        if (asked.count(p.pid) || app_filter_skip(p, agent, table)) continue;
        auto t = titles.find(p.pid);
        const std::string title = t == titles.end() ? std::string() : t->second;
        bool end = false;
        if (cfg.mode == "allow")
            end = !in_app_list(p, cfg.whitelist, cfg.match, cfg.mode, title);
        else if (cfg.mode == "block")
            end = in_app_list(p, cfg.blacklist, cfg.match, cfg.mode, title);
        const std::string name = lower_image_name(p.name);
        if (!end || is_protected_image(name) || ends_with(name, "experiencehost.exe")) continue;
        for (uint32_t pid : app_filter_group(p, agent, table))
            if (asked.insert(pid).second) plan.push_back(pid);
    }
    return plan;
}

std::map<uint32_t, std::string> window_titles() {
    std::map<uint32_t, std::string> titles;
    for (const auto& w : platform::top_level_windows()) {
        if (!w.visible || w.title.empty()) continue;
        const std::string t = lower_text(trim(w.title));
        if (!t.empty()) titles.emplace(w.pid, t);  // the first one stays
    }
    return titles;
}

}  // namespace noru::restrictions
