#pragma once
// The application filter: a watchdog that ends the programs of the student's user that break
// the teacher's rule (only listed programs, or no listed program). It acts on Windows only;
// elsewhere its thread ends at once.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_table.h"

namespace noru::restrictions {

struct AppFilterConfig {
    std::string mode = "off";   // "off", "allow", "block" (any other: nothing is ended)
    std::string match = "exe";  // "exe", "path", "title"
    std::vector<std::string> whitelist, blacklist;  // trimmed, lower case, no empty entries
};

// The payload as the command brings it (a missing payload counts as empty); throws when a
// value has a type that cannot be read.
AppFilterConfig app_filter_config(const nlohmann::json& payload);
// Entries as text, trimmed and lowered; empty ones dropped.
std::vector<std::string> normalised_list(const nlohmann::json& list);

void app_filter_apply(const nlohmann::json& payload);
void app_filter_start(const AppFilterConfig& cfg);
// Stops the watchdog (waits up to 1.5 s for it) and forgets it; safe when none runs.
void app_filter_stop();
AppFilterConfig app_filter_get_cfg();
bool app_filter_running();

// The pieces of one watchdog pass, on a snapshot of the process table.
struct AgentIdentity {
    uint32_t pid = 0;
    std::string name;  // lower case
    std::string user;  // empty: unknown
};
AgentIdentity current_agent_identity();

class ProcessSnapshot {
  public:
    explicit ProcessSnapshot(std::vector<platform::ProcessInfo> procs);
    const std::vector<platform::ProcessInfo>& all() const { return procs_; }
    const platform::ProcessInfo* find(uint32_t pid) const;
    // Walks up from `pid` at most `max_steps` parents: true when `ancestor` is met. A parent
    // id of 0 (and of 1 too when `init_ends`) or a process not in the table ends the walk.
    bool has_ancestor(uint32_t pid, uint32_t ancestor, int max_steps, bool init_ends) const;

  private:
    std::vector<platform::ProcessInfo> procs_;
    std::map<uint32_t, size_t> index_;
};

// The system's and the desktop shell's processes (the modern shell's hosts included), which
// neither this filter nor closing applications ends.
bool is_shell_or_system_image(const std::string& lower_name);
// What this filter spares by name: the list above and every ffplay.
bool is_protected_image(const std::string& lower_name);
// An image name as the lists compare it: lower case beyond ASCII ("TIẾNG VIỆT.EXE").
std::string lower_image_name(const std::string& name);
// True: leave the process alone (the agent, protected names, the agent's image, other users,
// the agent's descendants and ancestors within 8 steps).
bool app_filter_skip(const platform::ProcessInfo& p, const AgentIdentity& agent,
                     const ProcessSnapshot& table);
// Shell-style pattern: "*", "?", "[set]" ("[!set]"); a "/" in the pattern also matches "\\".
bool wildcard_match(const std::string& pattern, const std::string& text);
// Whether the process is in a normalised list for the match kind; `title` is the process's
// first visible window title in lower case (empty: none).
bool in_app_list(const platform::ProcessInfo& p, const std::vector<std::string>& list,
                 const std::string& match, const std::string& mode, const std::string& title);
// The process, its descendants and (unless its image is protected) every process of its image
// name, each once and none that the skip test spares.
std::vector<uint32_t> app_filter_group(const platform::ProcessInfo& p, const AgentIdentity& agent,
                                       const ProcessSnapshot& table);
// Every process one pass asks to end, in order, each once.
std::vector<uint32_t> app_filter_plan(const AppFilterConfig& cfg, const ProcessSnapshot& table,
                                      const std::map<uint32_t, std::string>& titles,
                                      const AgentIdentity& agent);
// The first visible titled window of each process, in lower case (Windows; empty elsewhere).
std::map<uint32_t, std::string> window_titles();

}  // namespace noru::restrictions
