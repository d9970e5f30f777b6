#pragma once
// Blocking HTTP GET (libcurl) for the transfer and exam threads: http and https only,
// redirects followed, a limit on connecting and on every wait for more data, the body handed
// over piece by piece as it arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace noru {

struct HttpGetOptions {
    long connect_timeout_ms = 20000;
    // Longest time without a byte of the response (the limit of each read).
    long read_timeout_ms = 20000;
    long max_redirects = 10;
    std::string user_agent = "Norudesk";
    // Limit of the whole transfer; 0: none.
    long total_timeout_ms = 0;
    // Go direct even when the environment names a proxy (classroom hosts).
    bool bypass_proxy = false;
    // Looked at while waiting (at least once a second); true ends the transfer.
    std::function<bool()> cancelled;
};

struct HttpGetResult {
    bool ok = false;  // the whole body arrived with a success status
    long status = 0;  // of the last response; 0 when none came
    // The final response's Content-Length when that header appeared once and is made of
    // digits only; otherwise the length is unknown.
    std::optional<uint64_t> content_length;
    // That header's text when it is made of digits but too large for a file's length (past
    // 2^63 - 1): no length can be checked against it, so such a body counts as broken.
    std::string bad_length;
    uint64_t received = 0;  // body bytes handed to the sink
    bool partial = false;   // the peer ended the body before its announced end
    std::string error;      // set when !ok
};

// Called with each piece of the body in order; false ends the transfer with *error (or
// "write failed") as the error.
using HttpBodySink = std::function<bool(const char* data, size_t len, std::string* error)>;

// Fetches `url`. Characters a URL cannot carry as they stand (blanks, controls, non-ASCII
// bytes and " < > \ ^ ` { | }) are percent-encoded first; existing escapes are kept.
HttpGetResult http_get(const std::string& url, const HttpBodySink& sink,
                       const HttpGetOptions& options = {});

// "http" or "https" (any case) before "://".
bool is_http_url(const std::string& url);

}  // namespace noru
