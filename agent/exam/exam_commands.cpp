#include "exam/exam_commands.h"

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"
#include "exam/exam_gui.h"

namespace noru::exam {

nlohmann::ordered_json describe(const ExamOpenArgs& a) {
    return {{"url", a.url}, {"class", a.class_name}};
}
nlohmann::ordered_json describe(const ResultShowArgs& a) {
    return {{"b64", a.b64}};
}

namespace {

ExamOpenArgs parse_exam_open(const std::string& cmd) {
    const auto p = split_pieces(trim(cmd));
    ExamOpenArgs a;
    a.url = p.size() > 1 ? trim(p[1]) : std::string();
    for (size_t i = 2; i < p.size(); ++i) {
        if (starts_with(p[i], "class=")) {
            const std::string raw = p[i].substr(6);
            a.class_name = percent_decode_utf8(raw).value_or(raw);
            break;
        }
    }
    return a;
}

ResultShowArgs parse_result_show(const std::string& cmd) {
    const auto pos = cmd.find("b64=");
    return {pos == std::string::npos ? std::string() : cmd.substr(pos + 4)};
}

// On the exam worker: the download waits on the network (up to 15 s per wait and file), the
// dialog then opens on the GUI thread when the bus brings it the prepared exam.
void h_exam_open(const std::string&, const ExamOpenArgs& a, const CommandContext& ctx) {
    UiBus& bus = ctx.agent.ui();
    emit bus.examReady(
        fetch_exam_for_dialog(a.url, ctx.conn, a.class_name, ctx.agent.connections.server_ip()));
}

void h_exam_ack(const std::string&, const NoArgs&, const CommandContext&) {
    out("[exam] server ACK nhận bài.");
}

void h_result_show(const std::string&, const ResultShowArgs& a, const CommandContext& ctx) {
    if (a.b64.empty()) {
        out("[result] thiếu b64 payload");
        return;
    }
    emit ctx.agent.ui().showResult(QString::fromStdString(a.b64));
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        define_command<ExamOpenArgs>("exam_open", M::prefix, {"__exam_open__|"}, parse_exam_open,
                                     h_exam_open, F::ends),
        define_command<NoArgs>("exam_submit_ack", M::prefix, {"__exam_submit_ack__"}, no_args,
                               h_exam_ack, F::ends),
        define_command<ResultShowArgs>("exam_result_show", M::prefix, {"__exam_result_show__|"},
                                       parse_result_show, h_result_show, F::ends),
    };
}

}  // namespace noru::exam
