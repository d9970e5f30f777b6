#include "messages/messages_commands.h"

#include <stdexcept>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/paths.h"
#include "core/text.h"
#include "messages/file_upload.h"
#include "messages/receive_files.h"

namespace noru::messages {

nlohmann::ordered_json describe(const TextArgs& a) {
    return {{"text", a.text}};
}
nlohmann::ordered_json describe(const DisplayNameArgs& a) {
    return {{"name", a.name}};
}
nlohmann::ordered_json describe(const CollectListArgs& a) {
    return {{"xfer", a.xfer}};
}
nlohmann::ordered_json describe(const CollectSendArgs& a) {
    return {{"xfer", a.xfer}, {"host", a.host}, {"port", a.port}, {"file", a.file}};
}

namespace {

TextArgs parse_message(const std::string& cmd) {
    return {cmd.substr(std::string("message ").size())};
}

TextArgs parse_chat_text(const std::string& cmd) {
    return {after_first_bar(cmd)};
}

DisplayNameArgs parse_display_name(const std::string& cmd) {
    return {trim(after_first_bar(cmd))};
}

const std::string kRenameWord = "set_display_name";

// A bare line of one or more "_", "set_display_name", one or more "_", then "|" and a name
// that is not blank.
bool is_bare_rename(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && line[i] == '_') ++i;
    if (i == 0) return false;
    if (line.compare(i, kRenameWord.size(), kRenameWord) != 0) return false;
    i += kRenameWord.size();
    const size_t u = i;
    while (i < line.size() && line[i] == '_') ++i;
    if (i == u || i >= line.size() || line[i] != '|') return false;
    return !trim(line.substr(i + 1)).empty();
}

CollectListArgs parse_collect_list(const std::string& cmd) {
    return {kv_get(kv_pieces(cmd), "xfer", "")};
}

CollectSendArgs parse_collect_send(const std::string& cmd) {
    const auto kv = kv_pieces(cmd);
    CollectSendArgs a;
    try {
        a.port = parse_integer(kv_get(kv, "port", "0"));
    } catch (const std::exception&) {
        a.port = 0;
    }
    a.xfer = kv_get(kv, "xfer", "");
    a.host = kv_get(kv, "host", "127.0.0.1");
    a.file = kv_get(kv, "file", "");
    return a;
}

// The offer's report goes out on the connection the control loop holds when the download
// ends, not necessarily the one it came on.
void h_file_download(const std::string&, const receive_files::DownloadRequest& r,
                     const CommandContext& ctx) {
    ConnectionRegistry& connections = ctx.agent.connections;
    receive_files::start_file_download(r, [&connections](const receive_files::DownloadOutcome& o) {
        receive_files::report_on(connections.current(), o);
    });
}

// Stored, shown in the main window (through the bus, when there is one), and acknowledged on
// the connection it came on.
void store_and_ack_display_name(const std::string& name, const CommandContext& ctx,
                                const std::string& ack_err, const std::string& attend_err) {
    apply_display_name_and_persist(name);
    if (UiBus* bus = ctx.agent.bus) emit bus->displayNameChanged(QString::fromStdString(name));
    if (!ctx.conn) throw std::runtime_error("no connection");
    std::string err;
    if (!ctx.conn->write("__set_display_name_ack__|" + name + "\n", &err)) out(ack_err + " " + err);
    if (!ctx.conn->write("[ATTEND]" + name + "\n", &err)) out(attend_err + " " + err);
}

void h_bare_display_name(const std::string&, const DisplayNameArgs& a, const CommandContext& ctx) {
    if (a.name.empty()) return;  // the scan takes no blank name; nothing to send
    store_and_ack_display_name(a.name, ctx, "ack rename err:", "resend attend err:");
}

void h_message(const std::string&, const TextArgs& a, const CommandContext& ctx) {
    emit ctx.agent.ui().showNotice(QStringLiteral("Thông báo từ giáo viên"),
                                   QString::fromStdString(a.text), 0);
}

void h_attend(const std::string&, const NoArgs&, const CommandContext& ctx) {
    UiBus& bus = ctx.agent.ui();
    const QString name = QString::fromStdString(load_display_name().value_or(""));
    emit bus.askAttend(name, ctx.conn);
}

void h_chat_open(const std::string&, const NoArgs&, const CommandContext& ctx) {
    emit ctx.agent.ui().chatOpen();
}

void h_chat_msg(const std::string&, const TextArgs& a, const CommandContext& ctx) {
    emit ctx.agent.ui().chatIncoming(QString::fromStdString(a.text));
}

void h_display_name(const std::string&, const DisplayNameArgs& a, const CommandContext& ctx) {
    if (a.name.empty()) {
        out("rename: thiếu tên mới");
        return;
    }
    store_and_ack_display_name(a.name, ctx, "ack rename (CMD) err:", "resend attend (CMD) err:");
}

std::string py_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + py_quote(items[i]);
    return s + "]";
}

void h_collect_list(const std::string&, const CollectListArgs& a, const CommandContext& ctx) {
    const std::string folder = transfer_dir();
    std::string err;
    std::vector<std::string> files;
    if (ensure_transfer_dir(&err))
        files = file_upload::list_transfer_files(folder);
    else
        out("[collect] " + err);
    out("[collect] TRANSFER_DIR=" + folder + "  files=" + py_list(files));
    if (!ctx.conn) throw std::runtime_error("no connection");
    if (!ctx.conn->write(file_upload::collect_list_line(a.xfer, files)))
        ctx.conn->write(file_upload::collect_list_line(a.xfer, {}));  // a failure is ignored
}

void h_collect_send(const std::string&, const CollectSendArgs& a, const CommandContext& ctx) {
    file_upload::CollectRequest r;
    r.xfer = a.xfer;
    r.host = a.host;
    r.port = a.port;
    r.file = a.file;
    file_upload::start_collect(r, ctx.conn);
}

}  // namespace

std::vector<CommandDef> commands() {
    using M = MatchKind;
    using F = FailurePolicy;
    return {
        // A bare rename line anywhere in a read, before everything else of that read.
        scanned(define_command<DisplayNameArgs>("bare_display_name", M::prefix, {},
                                                parse_display_name, h_bare_display_name, F::caught,
                                                "raw rename parse err:"),
                Scan::line, is_bare_rename),
        // Offers anywhere in a read, bare or behind "[CMD]".
        scanned(define_command<receive_files::DownloadRequest>(
                    "file_download", M::prefix, {receive_files::kOfferMarker},
                    receive_files::parse_offer, h_file_download, F::ends),
                Scan::anywhere, receive_files::is_offer),
        define_command<TextArgs>("message", M::prefix, {"message "}, parse_message, h_message,
                                 F::ends),
        define_command<NoArgs>("attendance", M::exact, {"diem_danh"}, no_args, h_attend, F::ends),
        define_command<NoArgs>("chat_open", M::exact, {"__chat_open__"}, no_args, h_chat_open,
                               F::ends),
        define_command<TextArgs>("chat_msg", M::prefix, {"__chat_msg__|"}, parse_chat_text,
                                 h_chat_msg, F::ends),
        define_command<DisplayNameArgs>("set_display_name", M::prefix,
                                        {"__set_display_name__|", "_set_display_name_|"},
                                        parse_display_name, h_display_name, F::caught),
        define_command<CollectListArgs>("collect_list", M::prefix, {"__collect_list__"},
                                        parse_collect_list, h_collect_list, F::caught),
        define_command<CollectSendArgs>("collect_send", M::prefix, {"__collect_send__"},
                                        parse_collect_send, h_collect_send, F::caught),
    };
}

}  // namespace noru::messages
