#pragma once
// The commands of notices, attendance, chat, the student's display name and file
// collection.

#include <string>
#include <vector>

#include "core/command.h"

namespace noru::messages {

struct TextArgs {
    std::string text;
};
nlohmann::ordered_json describe(const TextArgs& a);

struct DisplayNameArgs {
    std::string name;
};
nlohmann::ordered_json describe(const DisplayNameArgs& a);

struct CollectListArgs {
    std::string xfer;
};
nlohmann::ordered_json describe(const CollectListArgs& a);

struct CollectSendArgs {
    std::string xfer;
    std::string host;
    long long port = 0;
    std::string file;
};
nlohmann::ordered_json describe(const CollectSendArgs& a);

// Ids: bare_display_name (bare rename lines), file_download (offers anywhere in a read),
// message, attendance, chat_open, chat_msg, set_display_name,
// collect_list, collect_send.
std::vector<CommandDef> commands();

}  // namespace noru::messages
