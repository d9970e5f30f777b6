#include "core/http_get.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/proxy.h"
#include "platform/shared_library.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl (with its TLS, compression and name libraries) is loaded at the first download,
// not at start-up, and then kept: libcurl's global clean-up may not run while any thread
// could still use it.
struct Curl {
    std::unique_ptr<platform::SharedLibrary> lib;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    std::string error;  // why it could not be loaded
};

// The loaded library, or nullptr with the reason in error (tried once).
const Curl& curl_api() {
    // Never destroyed: libcurl stays loaded until the process ends.
    static Curl& api = *new Curl;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string name = platform::library_file_name("curl", 4);
        auto lib = platform::SharedLibrary::open(name, &api.error);
        if (!lib) return;
        if (!lib->find(api.global_init, "curl_global_init") ||
            !lib->find(api.init, "curl_easy_init") ||
            !lib->find(api.cleanup, "curl_easy_cleanup") ||
            !lib->find(api.setopt, "curl_easy_setopt") ||
            !lib->find(api.perform, "curl_easy_perform") ||
            !lib->find(api.getinfo, "curl_easy_getinfo") ||
            !lib->find(api.strerror, "curl_easy_strerror")) {
            api.error = std::string(name) + ": not a libcurl library";
            return;
        }
        api.global_init(CURL_GLOBAL_DEFAULT);
        api.lib = std::move(lib);
    });
    return api;
}

std::string encode_for_request(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim_blanks(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpBodySink* sink = nullptr;
    const HttpGetOptions* options = nullptr;
    HttpGetResult* result = nullptr;
    std::string sink_error;
    bool sink_failed = false;
    bool timed_out = false;
    bool cancelled = false;
    // Content-Length of the response being read: how often it came and its last value.
    int length_headers = 0;
    std::string length_value;
    bool connected = false;
    Clock::time_point last_data{};

    void seen_data() { last_data = Clock::now(); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    t->seen_data();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a redirect or an interim one): its headers count alone.
        t->length_headers = 0;
        t->length_value.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        lower(trim_blanks(line.substr(0, colon))) == "content-length") {
        ++t->length_headers;
        t->length_value = trim_blanks(line.substr(colon + 1));
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->seen_data();
    if (n == 0) return 0;
    std::string err;
    if (!(*t->sink)(data, n, &err)) {
        t->sink_failed = true;
        t->sink_error = err.empty() ? "write failed" : err;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->result->received += n;
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->options->cancelled && t->options->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (!t->connected) {
        // Until the connection stands, the connect limit applies; the read limit counts
        // from then on.
        curl_off_t connect_us = 0;
        if (curl_api().getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connect_us) != CURLE_OK ||
            connect_us <= 0)
            return 0;
        t->connected = true;
        t->seen_data();
        return 0;
    }
    const auto idle =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->last_data);
    if (idle.count() > t->options->read_timeout_ms) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool is_http_url(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    const std::string scheme = lower(url.substr(0, sep));
    return scheme == "http" || scheme == "https";
}

HttpGetResult http_get(const std::string& url, const HttpBodySink& sink,
                       const HttpGetOptions& options) {
    HttpGetResult result;
    if (!is_http_url(url)) {
        result.error = "unsupported URL scheme (only http and https): " + url;
        return result;
    }
    const Curl& api = curl_api();
    if (!api.lib) {
        result.error = "could not load the HTTP library: " + api.error;
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api.init(), api.cleanup);
    if (!curl) {
        result.error = "could not start an HTTP transfer";
        return result;
    }
    Transfer t;
    t.curl = curl.get();
    t.sink = &sink;
    t.options = &options;
    t.result = &result;
    t.seen_data();

    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string target = encode_for_request(url);
    CURL* h = curl.get();
    api.setopt(h, CURLOPT_URL, target.c_str());
    api.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api.setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    api.setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    api.setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.setopt(h, CURLOPT_FAILONERROR, 1L);
    api.setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.total_timeout_ms > 0) api.setopt(h, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
    if (options.bypass_proxy) {
        api.setopt(h, CURLOPT_NOPROXY, "*");
    } else if (auto user = platform::user_proxy_config()) {
        // Windows: the user's own setting (the school's proxy, or the agent's web filter),
        // which libcurl does not read by itself; empty goes direct.
        const std::string proxy = platform::proxy_for_url(*user, target);
        api.setopt(h, CURLOPT_PROXY, proxy.c_str());
    }
    // Schannel fails HTTPS when the school blocks the revocation servers: check where they
    // answer, go on where they do not.
    api.setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    api.setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    api.setopt(h, CURLOPT_HEADERDATA, &t);
    api.setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    api.setopt(h, CURLOPT_WRITEDATA, &t);
    api.setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = api.perform(h);
    api.getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (t.length_headers == 1 && all_digits(t.length_value)) {
        try {
            const unsigned long long n = std::stoull(t.length_value);
            if (n <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
                result.content_length = n;
            else
                result.bad_length = t.length_value;
        } catch (...) {
            result.bad_length = t.length_value;
        }
    }
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    if (t.sink_failed) {
        result.error = t.sink_error;
    } else if (t.cancelled) {
        result.error = "cancelled";
    } else if (t.timed_out) {
        result.error =
            "read timed out: no data for " + std::to_string(options.read_timeout_ms) + " ms";
    } else {
        result.partial = code == CURLE_PARTIAL_FILE;
        result.error = errbuf[0] ? std::string(errbuf) : std::string(api.strerror(code));
    }
    return result;
}

}  // namespace noru
