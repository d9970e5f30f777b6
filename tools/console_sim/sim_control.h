#pragma once
// What the console window needs of the simulator: the connected agents as they stand, the
// directives aimed at one agent or at all, and every event line as it is printed.

#include <functional>
#include <string>
#include <vector>

namespace noru::sim {

struct AgentInfo {
    int id = 0;
    std::string peer;  // address:port of the control connection
    std::string name;
    long frames = 0;
    double last_frame_age_s = -1;  // -1: no thumbnail yet
    std::string jpeg;              // the latest thumbnail
    int image_port = 0, control_port = 0;
};

class SimControl {
  public:
    virtual ~SimControl() = default;
    // The open connections, by id.
    virtual std::vector<AgentInfo> agents() = 0;
    // A directive sent to one agent (id > 0) or to all (id 0), whatever the prompt's target.
    virtual void run_on(int id, const std::string& directive) = 0;
    // A directive as typed at the prompt; false when it ends the program.
    virtual bool run(const std::string& directive) = 0;
    // One event line of the simulator's own.
    virtual void print(const std::string& line) = 0;
    // The lines printed so far; `sink` gets every later one, on the thread that prints it and
    // while printing is held (it must only queue the line). nullptr ends that.
    virtual std::vector<std::string> subscribe(std::function<void(const std::string&)> sink) = 0;
};

// The console window; returns when it is closed or `quit` is typed at the prompt.
int run_gui(SimControl& sim, bool prompt, int argc, char** argv);

}  // namespace noru::sim
