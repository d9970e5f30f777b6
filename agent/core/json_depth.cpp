#include "core/json_depth.h"

#include <stdexcept>

namespace noru {

size_t json_depth(std::string_view text, size_t limit) {
    size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool json_too_deep(std::string_view text) {
    return json_depth(text, kMaxJsonDepth) > kMaxJsonDepth;
}

std::string json_too_deep_error() {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

void check_json_depth(std::string_view text) {
    if (json_too_deep(text)) throw std::runtime_error(json_too_deep_error());
}

}  // namespace noru
