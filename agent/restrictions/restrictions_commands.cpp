#include "restrictions/restrictions_commands.h"

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/json_depth.h"
#include "core/log.h"
#include "core/text.h"
#include "core/truthy.h"
#include "restrictions/app_filter.h"
#include "restrictions/close_all_app.h"
#include "restrictions/internet_filter.h"
#include "restrictions/lock_input.h"
#include "restrictions/lock_usb.h"

namespace noru::restrictions {

nlohmann::ordered_json describe(const FilterArgs& a) {
    return {{"mode", a.mode}, {"whitelist", a.whitelist}, {"blacklist", a.blacklist}};
}
nlohmann::ordered_json describe(const AppFilterArgs& a) {
    return {{"mode", a.mode}, {"match", a.match}, {"config", a.config}};
}
nlohmann::ordered_json describe(const LockFlag& a) {
    return {{"lock", a.lock}};
}
nlohmann::ordered_json describe(const BlockArgs& a) {
    return {{"block", a.block}};
}

LockFlag lock_screen_flag(const std::string& cmd) {
    LockFlag f;
    if (starts_with(cmd, "unlock_screen")) {
        f.lock = false;
        return f;
    }
    if (cmd.find('|') != std::string::npos) {
        const std::string payload = after_first_bar(cmd);
        if (trim(payload).empty()) return f;
        try {
            check_json_depth(payload);
            const auto j = nlohmann::json::parse(payload);
            if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
            auto it = j.find("lock");
            f.lock = it == j.end() ? true : json_truth(*it);
        } catch (const std::exception& e) {
            f.lock = true;  // an unreadable request errs on the side of locking
            f.parse_error = e.what();
        }
        return f;
    }
    const auto blank = cmd.find(' ');
    if (blank != std::string::npos) {
        const auto words = trim(cmd.substr(blank + 1));
        const auto end = words.find_first_of(" \t");
        f.lock = is_truthy(lower_ascii(words.substr(0, end)));
    }
    return f;
}

namespace {

// A missing, null or empty text takes the default; any other type is an error.
std::string text_or_default(const nlohmann::ordered_json& j, const char* key, const char* dflt) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return dflt;
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
    const std::string v = it->get<std::string>();
    return v.empty() ? dflt : lower_ascii(v);
}

// A missing or null list counts as an empty one.
nlohmann::ordered_json list_or_empty(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nlohmann::ordered_json::array() : *it;
}

// The list the way the console's operators read it in the logs: ['a', 'b'].
std::string py_list(const nlohmann::ordered_json& list) {
    std::string s = "[";
    for (const auto& k : list) {
        if (s.size() > 1) s += ", ";
        if (k.is_string())
            s += py_quote(k.get<std::string>());
        else if (k.is_boolean())
            s += k.get<bool>() ? "True" : "False";
        else
            s += k.is_null() ? "None" : k.dump();
    }
    return s + "]";
}

FilterArgs parse_netfilter(const std::string& cmd) {
    const auto j = json_object_after_bar(cmd);
    FilterArgs a;
    a.mode = text_or_default(j, "mode", "off");
    a.whitelist = list_or_empty(j, "whitelist");
    a.blacklist = list_or_empty(j, "blacklist");
    return a;
}

AppFilterArgs parse_appfilter(const std::string& cmd) {
    const auto j = json_object_after_bar(cmd);
    AppFilterArgs a;
    a.mode = text_or_default(j, "mode", "off");
    a.match = text_or_default(j, "match", "exe");
    a.config = j;
    return a;
}

BlockArgs parse_block(const std::string& cmd) {
    return {optional_json_flag(cmd, "block")};
}

void h_netfilter(const std::string&, const FilterArgs& a, const CommandContext&) {
    const nlohmann::json none = nlohmann::json::array();
    if (a.mode == "off") {
        disable_filter();
        out("🔓 NetFilter: OFF");
    } else if (a.mode == "allow") {
        enable_filter(nlohmann::json(a.whitelist), none);
        out("🔒 NetFilter: ALLOW " + py_list(a.whitelist));
    } else if (a.mode == "block") {
        enable_filter(none, nlohmann::json(a.blacklist));
        out("🔒 NetFilter: BLOCK " + py_list(a.blacklist));
    } else {
        out("⚠️ NetFilter: mode không hợp lệ: " + a.mode);
    }
}

void h_usb_block(const std::string&, const BlockArgs& a, const CommandContext&) {
    const bool ok = set_usb_blocked(a.block);
    out(std::string("[usb_block] set ") + py_bool(a.block) + ", ok=" + py_bool(ok));
}

void h_appfilter(const std::string&, const AppFilterArgs& a, const CommandContext&) {
    app_filter_apply(nlohmann::json::parse(a.config.dump()));
    if (a.mode == "off")
        out("🔓 AppFilter: OFF");
    else if (a.mode == "allow")
        out("🔒 AppFilter: ALLOW " + a.match + " " + py_list(list_or_empty(a.config, "whitelist")));
    else
        out("🔒 AppFilter: BLOCK " + a.match + " " + py_list(list_or_empty(a.config, "blacklist")));
}

void h_close_apps(const std::string&, const NoArgs&, const CommandContext&) {
    close_all_non_essential_apps();
}

void h_lock_screen(const std::string&, const LockFlag& a, const CommandContext& ctx) {
    if (!a.parse_error.empty()) out("parse lock_screen err: " + a.parse_error);
    emit ctx.agent.ui().lockScreen(a.lock);
}

void h_lock_input(const std::string&, const BlockArgs& a, const CommandContext&) {
    const bool ok = set_input_blocked(a.block, 0);
    out(std::string("[lock_input] set ") + py_bool(a.block) + ", safety=0, ok=" + py_bool(ok));
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_command<NoArgs>("close_apps", M::exact,
                               {"__close_all_apps__", "__close_apps__", "close_apps"}, no_args,
                               h_close_apps, F::ends),
        define_command<FilterArgs>("netfilter_apply", M::prefix, {"__netfilter_apply__|"},
                                   parse_netfilter, h_netfilter, F::caught, "netfilter_apply err:"),
        define_command<AppFilterArgs>("appfilter_apply", M::prefix, {"__appfilter_apply__|"},
                                      parse_appfilter, h_appfilter, F::caught,
                                      "appfilter_apply err:"),
        define_command<LockFlag>("lock_screen", M::prefix, {"lock_screen", "unlock_screen"},
                                 lock_screen_flag, h_lock_screen, F::caught,
                                 "parse lock_screen err:"),
        define_command<BlockArgs>("lock_input", M::prefix, {"lock_input"}, parse_block,
                                  h_lock_input, F::caught, "lock_input handler err:"),
        define_command<BlockArgs>("usb_block", M::prefix, {"usb_block"}, parse_block, h_usb_block,
                                  F::caught, "usb_block handler err:"),
    };
}

}  // namespace noru::restrictions
