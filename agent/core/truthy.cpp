#include "core/truthy.h"

namespace noru {

bool is_truthy(const std::string& text) {
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

}  // namespace noru
