#pragma once
// Termination requests: SIGINT, SIGTERM (SIGBREAK on Windows) and Windows console control events.

namespace noru::platform {

// `handler` runs once on the first request (from a plain thread, not a signal context);
// for signals the process then ends with exit code 0. A console control event is reported as
// handled after the handler returns.
void on_termination_request(void (*handler)());

}  // namespace noru::platform
