#pragma once
// The command table's machinery. A feature defines its commands (a stable id, the match rule,
// a parse step from the command text to a typed argument struct, the handler and the failure
// policy); the composition root puts the features' definitions in first-match order.

#include <any>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "core/connection.h"
#include "core/stream_cut.h"

namespace noru {

struct AgentContext;

enum class MatchKind { exact, prefix, any };

// Where a row's commands come from. `marker`: behind "[CMD]", matched in the table's order.
// The others are the row's own scan over each read (core/stream_cut.h): `line` a whole line
// that the row's `takes` accepts, `whole` a read whose whole text is the row's text,
// `anywhere` the row's text as a marker anywhere in the read; the cutter hands the row what
// it found, and no "[CMD]" command ever matches such a row.
enum class Scan { marker, line, whole, anywhere };

// What a failing row does: `caught` prints its message with the error and the command is
// forgotten; `ends` lets the error escape so that the control loop ends the connection.
enum class FailurePolicy { caught, ends };

struct CommandContext {
    ConnectionPtr conn;  // the connection the command arrived on
    AgentContext& agent;
};

// The arguments of a command that takes none.
struct NoArgs {};
inline nlohmann::ordered_json describe(const NoArgs&) {
    return nlohmann::ordered_json::object();
}

struct CommandDef {
    std::string id;
    MatchKind match = MatchKind::exact;
    std::vector<std::string> texts;  // the command and its aliases (prefixes for `prefix`)
    FailurePolicy failure = FailurePolicy::ends;
    // Printed with the error when `failure` is caught; empty: the failure is silent.
    std::string failure_message;
    // Text -> typed arguments, no side effects; throws on an argument it cannot take.
    std::function<std::any(const std::string& cmd)> parse;
    std::function<void(const std::string& cmd, const std::any& args, const CommandContext&)> handle;
    // The parsed arguments as JSON, for tests and fuzzers.
    std::function<nlohmann::ordered_json(const std::any& args)> describe;
    // Where the row runs: empty, at once on the control thread (a quick row); else on the
    // worker of that name, after the rows sent to it before (a row that may wait: a program
    // it starts and waits for, a window, a download).
    std::string worker;
    // Where its commands come from; with `line` and `anywhere`, `takes` says which found text
    // is one (empty: every one), and `anywhere` takes texts[0] as its marker, `whole` texts[0]
    // as the read's text.
    Scan scan = Scan::marker;
    std::function<bool(const std::string& text)> takes;

    bool matches(const std::string& cmd) const;
};

// The row found by a scan of its own instead of a "[CMD]" marker.
inline CommandDef scanned(CommandDef d, Scan scan,
                          std::function<bool(const std::string& text)> takes = {}) {
    d.scan = scan;
    d.takes = std::move(takes);
    return d;
}

// A definition whose parse step yields an `A` and whose handler takes it. `describe(const A&)`
// is found next to `A`.
template <typename A>
CommandDef define_command(std::string id, MatchKind match, std::vector<std::string> texts,
                          A (*parse)(const std::string&),
                          void (*handle)(const std::string&, const A&, const CommandContext&),
                          FailurePolicy failure, std::string failure_message = {}) {
    CommandDef d;
    d.id = std::move(id);
    d.match = match;
    d.texts = std::move(texts);
    d.failure = failure;
    d.failure_message = std::move(failure_message);
    d.parse = [parse](const std::string& cmd) { return std::any(parse(cmd)); };
    if (handle) {
        d.handle = [handle](const std::string& cmd, const std::any& a, const CommandContext& ctx) {
            handle(cmd, std::any_cast<const A&>(a), ctx);
        };
    }
    d.describe = [](const std::any& a) { return describe(std::any_cast<const A&>(a)); };
    return d;
}

// For commands without arguments.
inline NoArgs no_args(const std::string&) {
    return {};
}

struct ParsedCommand {
    const CommandDef* row = nullptr;
    std::any args;
    nlohmann::ordered_json describe() const { return row->describe(args); }
};

// The rows in first-match order. Built from every feature's definitions and the order of
// their ids; an id in the order that no feature defines, a definition the order leaves out,
// an id given twice or a last row that does not take everything is a logic_error.
class CommandTable {
  public:
    CommandTable(std::vector<CommandDef> definitions, const std::vector<std::string>& order);

    const std::vector<CommandDef>& rows() const { return rows_; }
    // The row of that id; throws std::out_of_range for an unknown id.
    const CommandDef& row(const std::string& id) const;
    // The first row that matches the "[CMD]" command `cmd` (the catch-all row when no other
    // does); rows with a scan of their own are left out.
    const CommandDef& match(const std::string& cmd) const;
    // The scans of the rows that find their own commands, for the stream cutter.
    const CutRules& cut_rules() const { return rules_; }
    // Matching and argument parsing only; throws what the row's parser throws.
    ParsedCommand parse(const std::string& cmd) const;
    // Runs the command through its row. A failure of a row whose policy is `ends`
    // propagates (as std::exception) and ends the connection.
    void dispatch(const std::string& cmd, const CommandContext& ctx) const;
    // The same for a command a row's own scan found (`found.row` names the row).
    void dispatch(const FoundCommand& found, const CommandContext& ctx) const;
    // Runs `cmd` through that row, with its failure policy.
    void run(const CommandDef& row, const std::string& cmd, const CommandContext& ctx) const;

  private:
    std::vector<CommandDef> rows_;
    CutRules rules_;
};

// Carries out commands the way their rows say: a quick row at once on the caller (the control
// thread), a row with a worker on that worker's thread, in arrival order among that worker's
// rows, so that a slow row holds up only the rows of its own feature. A worker row whose
// policy is `ends` and that fails ends its connection with the error, as on the control
// thread; the rows its worker still holds for that connection are dropped.
class CommandRunner {
  public:
    // Rows a worker holds at most; one more is refused with a line.
    static constexpr size_t kQueueLimit = 256;

    CommandRunner(const CommandTable& table, AgentContext& agent);
    ~CommandRunner();  // stop(0)
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Throws what a quick row with policy `ends` throws.
    void submit(const std::string& cmd, const ConnectionPtr& conn);
    // A command a row's own scan found.
    void submit(const FoundCommand& found, const ConnectionPtr& conn);
    // Drops what the workers hold, lets each finish its current row for up to `wait_ms`, then
    // detaches the ones still busy. True when every worker ended.
    bool stop(long wait_ms);
    // The workers started so far, and how many rows one holds or runs (tests).
    std::vector<std::string> workers() const;
    size_t pending(const std::string& worker) const;

  private:
    void submit_to(const CommandDef& row, const std::string& cmd, const ConnectionPtr& conn);
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The last row: any command no other row takes, printed as not understood.
CommandDef unknown_command();

}  // namespace noru
