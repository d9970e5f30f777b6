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

namespace noru {

struct AgentContext;

enum class MatchKind { exact, prefix, any };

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

    bool matches(const std::string& cmd) const;
};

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

// A row whose feature is not part of this build: it parses its arguments as it will and
// prints the one not-in-build line that names `feature` and the command.
template <typename A>
CommandDef define_not_in_build(std::string id, MatchKind match, std::vector<std::string> texts,
                               A (*parse)(const std::string&), std::string feature,
                               FailurePolicy failure, std::string failure_message = {}) {
    CommandDef d = define_command<A>(std::move(id), match, std::move(texts), parse, nullptr,
                                     failure, std::move(failure_message));
    d.handle = [feature = std::move(feature)](const std::string& cmd, const std::any&,
                                              const CommandContext&) {
        not_in_build(feature, cmd);
    };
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
    // The first row that matches `cmd` (the catch-all row when no other does).
    const CommandDef& match(const std::string& cmd) const;
    // Matching and argument parsing only; throws what the row's parser throws.
    ParsedCommand parse(const std::string& cmd) const;
    // Runs the command through its row. A failure of a row whose policy is `ends`
    // propagates (as std::exception) and ends the connection.
    void dispatch(const std::string& cmd, const CommandContext& ctx) const;

  private:
    std::vector<CommandDef> rows_;
};

// The last row: any command no other row takes, printed as not understood.
CommandDef unknown_command();

}  // namespace noru
