#pragma once
// The truthy words that switch an on/off argument on.

#include <string>

namespace noru {

// True when `text` is exactly "1", "true", "yes" or "on". No trimming or lower-casing here:
// each command says which of those it applies first (see text.h).
bool is_truthy(const std::string& text);

}  // namespace noru
