#include "window/window_commands.h"

#include <stdexcept>

#include <QMetaObject>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"
#include "core/truthy.h"
#include "window/client_window.h"

namespace noru::window {

nlohmann::ordered_json describe(const BlockArgs& a) {
    return {{"blocked", a.blocked}};
}

namespace {

BlockArgs parse_raise_hand_block(const std::string& cmd) {
    // This flag is not lower-cased: "TRUE" does not block.
    return {is_truthy(trim(after_first_bar(cmd)))};
}

BlockArgs parse_lowered_block(const std::string& cmd) {
    return {is_truthy(lower_ascii(trim(after_first_bar(cmd))))};
}

// Runs `fn` with the main window on the GUI thread; the control thread does not wait.
template <typename Fn>
void on_main_window(const CommandContext& ctx, Fn fn) {
    ClientWindow* w = ctx.agent.main_window;
    if (!w) throw std::runtime_error("main window not ready");
    QMetaObject::invokeMethod(
        w, [w, fn] { fn(*w); }, Qt::QueuedConnection);
}

void h_raise_hand_block(const std::string&, const BlockArgs& a, const CommandContext& ctx) {
    const bool blocked = a.blocked;
    on_main_window(ctx, [blocked](ClientWindow& w) { w.set_call_teacher_enabled(!blocked); });
    out(std::string("🚫 Block raise-hand = ") + py_bool(blocked));
}

void h_sendfile_block(const std::string&, const BlockArgs& a, const CommandContext& ctx) {
    emit ctx.agent.ui().setSendFileEnabled(!a.blocked);
    out(std::string("🚫 Sendfile blocked = ") + py_bool(a.blocked));
}

void h_chat_block(const std::string&, const BlockArgs& a, const CommandContext& ctx) {
    const bool blocked = a.blocked;
    on_main_window(ctx, [blocked](ClientWindow& w) { w.set_chat_enabled(!blocked); });
}

void h_show_window(const std::string&, const NoArgs&, const CommandContext& ctx) {
    on_main_window(ctx, [](ClientWindow& w) { w.show_normal(); });
}

void h_hide_window(const std::string&, const NoArgs&, const CommandContext& ctx) {
    on_main_window(ctx, [](ClientWindow& w) { w.hide(); });
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_command<BlockArgs>("raise_hand_block", M::prefix, {"__raise_hand_block__|"},
                                  parse_raise_hand_block, h_raise_hand_block, F::caught,
                                  "raise_hand_block err:"),
        define_command<BlockArgs>("sendfile_block", M::prefix, {"__sendfile_block__|"},
                                  parse_lowered_block, h_sendfile_block, F::ends),
        define_command<BlockArgs>("chat_block", M::prefix, {"__chat_block__|"}, parse_lowered_block,
                                  h_chat_block, F::caught),
        define_command<NoArgs>("show_remote_window", M::exact, {"__show_remote_window__"}, no_args,
                               h_show_window, F::ends),
        define_command<NoArgs>("hide_remote_window", M::exact, {"__hide_remote_window__"}, no_args,
                               h_hide_window, F::ends),
    };
}

}  // namespace noru::window
