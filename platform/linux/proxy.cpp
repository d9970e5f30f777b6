// proxy (linux): the environment's proxy variables are the setting, and libcurl reads them.
#include "platform/proxy.h"

namespace noru::platform {

std::optional<UserProxyConfig> user_proxy_config() {
    return std::nullopt;
}

}  // namespace noru::platform
