#include "platform/desktop.h"

#include <cstdio>
#include <vector>

#include "../common_detail.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace noru::platform {

bool open_with_default_handler(const std::string& target, std::string* err) {
    if (target.empty()) {
        if (err) *err = "nothing to open";
        return false;
    }
    const std::string tool = find_in_path("xdg-open");
    if (tool.empty()) {
        if (err) *err = "xdg-open not found";
        return false;
    }
    // A name that starts with '-' would be read as an option: make it a plain relative path.
    const std::string arg = target[0] == '-' ? "./" + target : target;
    return start_detached({"xdg-open", arg}, false, err);
}

bool open_url_in_browser(const std::string& url, std::string* err) {
    if (!detail::browser_address_ok(url, err)) return false;
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string browser = find_in_path(name);
        if (!browser.empty()) return start_detached({name, url}, true, err);
    }
    if (err) *err = kNoLinuxBrowser;
    return false;
}

void message_box(const std::string& title, const std::string& text, MessageKind kind) {
    const char* tag = kind == MessageKind::error     ? "error"
                      : kind == MessageKind::warning ? "warning"
                                                     : "info";
    const std::string line = "[" + std::string(tag) + "] " + title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    auto display = env_get("DISPLAY");
    if (!display || display->empty() || find_in_path("xmessage").empty()) return;
    // The text goes through standard input: no argument of it can be taken for an option.
    ProcessOptions o;
    o.args = {"xmessage", "-center",  "-title", title,   "-buttons",
              "OK:0",     "-default", "OK",     "-file", "-"};
    o.in = Stdio::pipe();
    o.out = Stdio::null();
    o.err = Stdio::null();
    auto p = Process::start(o);
    if (!p) return;
    p->write_stdin(text);
    p->close_stdin();
    p->wait_for(-1);
}

}  // namespace noru::platform
