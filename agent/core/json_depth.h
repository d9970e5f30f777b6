#pragma once
// A bound on how deeply JSON from outside may nest. Copying, comparing and writing a parsed
// document recurse once per level, so a document of a few hundred kilobytes nested 100,000
// levels deep would overflow a thread's stack (the main thread's 1 MB on Windows sooner).
// Texts are checked before they are parsed, so nothing of a refused text is ever built.

#include <cstddef>
#include <string>
#include <string_view>

namespace noru {

// Arrays and objects inside each other, the outermost counting as 1. No document of the
// console, the exam server or the agent's own files comes near it.
inline constexpr size_t kMaxJsonDepth = 512;

// The deepest nesting of arrays and objects in `text`, brackets inside strings not counted;
// it stops counting once past `limit` (so any length of text is scanned in one pass).
size_t json_depth(std::string_view text, size_t limit = kMaxJsonDepth);
// Whether `text` nests deeper than kMaxJsonDepth.
bool json_too_deep(std::string_view text);
// The error text for such a document.
std::string json_too_deep_error();
// Throws std::runtime_error with json_too_deep_error() when `text` nests too deeply.
void check_json_depth(std::string_view text);

}  // namespace noru
