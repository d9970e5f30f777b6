#pragma once
// Hand-offs to the desktop: the default handler and a plain message box.

#include <string>

namespace noru::platform {

// Opens a file, a folder or a URL with the desktop's default handler
// (ShellExecuteW "open"; xdg-open elsewhere, started without a shell and not waited for).
bool open_with_default_handler(const std::string& target, std::string* err = nullptr);

// Opens a web address in the browser. Windows: the default handler, as above. Linux: Chromium
// ("chromium", else "chromium-browser" on the search path) with the address as its only
// argument, all standard streams on the null device, started without a shell and not waited
// for (it never stays a zombie of ours). An address that starts with '-' (after blanks) is
// refused on every system: no web address does, and a browser would read it as an option.
// Fails with the reason in *err; on Linux, when neither browser is installed, that is the
// message to show the user as it stands.
bool open_url_in_browser(const std::string& url, std::string* err = nullptr);
// The reason open_url_in_browser gives on Linux when neither browser is installed.
inline constexpr const char* kNoLinuxBrowser =
    "Không tìm thấy chromium/chromium-browser trên máy Linux";

enum class MessageKind { info, warning, error };
// A modal message box (MessageBoxW). Elsewhere, for programs without Qt: xmessage when a
// display is there, and the text on standard error in any case.
void message_box(const std::string& title, const std::string& text,
                 MessageKind kind = MessageKind::info);

}  // namespace noru::platform
