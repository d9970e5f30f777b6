#include "core/command.h"

#include <map>

#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"

namespace noru {

bool CommandDef::matches(const std::string& cmd) const {
    switch (match) {
        case MatchKind::any:
            return true;
        case MatchKind::exact:
            for (const auto& t : texts)
                if (cmd == t) return true;
            return false;
        case MatchKind::prefix:
            for (const auto& t : texts)
                if (starts_with(cmd, t)) return true;
            return false;
    }
    return false;
}

CommandTable::CommandTable(std::vector<CommandDef> definitions,
                           const std::vector<std::string>& order) {
    std::map<std::string, CommandDef*> by_id;
    for (auto& d : definitions) {
        if (!d.parse || !d.handle || !d.describe)
            throw std::logic_error("command " + d.id + " lacks a step");
        if (!by_id.emplace(d.id, &d).second)
            throw std::logic_error("command defined twice: " + d.id);
    }
    for (const auto& id : order) {
        auto it = by_id.find(id);
        if (it == by_id.end()) throw std::logic_error("no command defines " + id);
        if (!it->second) throw std::logic_error("command ordered twice: " + id);
        rows_.push_back(std::move(*it->second));
        it->second = nullptr;
    }
    for (const auto& [id, d] : by_id)
        if (d) throw std::logic_error("command left out of the order: " + id);
    if (rows_.empty() || rows_.back().match != MatchKind::any)
        throw std::logic_error("the last row must take every command");
}

const CommandDef& CommandTable::row(const std::string& id) const {
    for (const auto& r : rows_)
        if (r.id == id) return r;
    throw std::out_of_range("no command row " + id);
}

const CommandDef& CommandTable::match(const std::string& cmd) const {
    for (const auto& r : rows_)
        if (r.matches(cmd)) return r;
    return rows_.back();
}

ParsedCommand CommandTable::parse(const std::string& cmd) const {
    const CommandDef& r = match(cmd);
    return {&r, r.parse(cmd)};
}

void CommandTable::dispatch(const std::string& cmd, const CommandContext& ctx) const {
    const CommandDef& r = match(cmd);
    try {
        const std::any args = r.parse(cmd);
        r.handle(cmd, args, ctx);
    } catch (const std::exception& e) {
        if (r.failure == FailurePolicy::ends) throw;
        if (!r.failure_message.empty()) {
            const std::string& m = r.failure_message;
            out(m + (m.back() == ' ' ? "" : " ") + e.what());
        }
    }
}

namespace {
void print_unknown(const std::string& cmd, const NoArgs&, const CommandContext&) {
    out("⚠️ Không hiểu lệnh: " + py_quote(cmd));
}
}  // namespace

CommandDef unknown_command() {
    return define_command<NoArgs>("unknown", MatchKind::any, {}, no_args, print_unknown,
                                  FailurePolicy::ends);
}

}  // namespace noru
