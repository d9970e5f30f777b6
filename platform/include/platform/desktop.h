#pragma once
// Hand-offs to the desktop: the default handler and a plain message box.

#include <string>

namespace noru::platform {

// Opens a file, a folder or a URL with the desktop's default handler
// (ShellExecuteW "open"; xdg-open elsewhere, started without a shell and not waited for).
bool open_with_default_handler(const std::string& target, std::string* err = nullptr);

enum class MessageKind { info, warning, error };
// A modal message box (MessageBoxW). Elsewhere, for programs without Qt: xmessage when a
// display is there, and the text on standard error in any case.
void message_box(const std::string& title, const std::string& text,
                 MessageKind kind = MessageKind::info);

}  // namespace noru::platform
