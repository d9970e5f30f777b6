#pragma once
// The one line that a command or request prints when its feature is not part of this build:
// it names the feature and the request, and nothing else happens.

#include <string>

namespace noru::app {

void not_in_build(const std::string& feature, const std::string& request);

}  // namespace noru::app
