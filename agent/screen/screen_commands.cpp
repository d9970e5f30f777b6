#include "screen/screen_commands.h"

#include <stdexcept>

#include "core/control_loop.h"
#include "core/ports.h"

namespace noru::screen {

namespace {

// The pair the remote-control server really bound; a failed write shows in the reads.
void h_report_ports(const std::string&, const NoArgs&, const CommandContext& ctx) {
    if (!ctx.conn) throw std::runtime_error("no connection");
    std::string err;
    ctx.conn->write(port_report(bound_ports()), &err);
}

}  // namespace

std::vector<CommandDef> commands() {
    // Only as a read's whole text: behind "[CMD]", or beside another line, it is no query.
    return {scanned(
        define_command<NoArgs>("report_ports", MatchKind::exact, {"__report_remote_ports__?"},
                               no_args, h_report_ports, FailurePolicy::ends),
        Scan::whole)};
}

}  // namespace noru::screen
