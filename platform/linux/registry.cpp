#include "platform/registry.h"

namespace noru::platform {

namespace {
RegResult unsupported() {
    RegResult r;
    r.error = "no registry on this system";
    return r;
}
}  // namespace

bool registry_supported() {
    return false;
}

RegResult reg_set_dword(RegHive, const std::string&, const std::string&, uint32_t, bool, bool) {
    return unsupported();
}
RegResult reg_set_string(RegHive, const std::string&, const std::string&, const std::string&, bool,
                         bool) {
    return unsupported();
}
RegResult reg_delete_value(RegHive, const std::string&, const std::string&, bool) {
    return unsupported();
}
RegResult reg_delete_tree(RegHive, const std::string&, bool) {
    return unsupported();
}
std::optional<uint32_t> reg_get_dword(RegHive, const std::string&, const std::string&, bool) {
    return std::nullopt;
}
std::optional<std::string> reg_get_string(RegHive, const std::string&, const std::string&, bool) {
    return std::nullopt;
}

}  // namespace noru::platform
