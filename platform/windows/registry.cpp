#include "platform/registry.h"

#include <windows.h>

#include <vector>

#include "win_text.h"

namespace noru::platform {

namespace {

HKEY root(RegHive h) {
    return h == RegHive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

RegResult result(LSTATUS rc) {
    RegResult r;
    r.ok = rc == ERROR_SUCCESS;
    r.access_denied = rc == ERROR_ACCESS_DENIED;
    if (!r.ok) r.error = win::error_text(static_cast<DWORD>(rc));
    return r;
}

LSTATUS open_key(RegHive hive, const std::string& key, REGSAM access, bool view64, bool create,
                 HKEY* out) {
    if (view64) access |= KEY_WOW64_64KEY;
    const std::wstring k = win::widen(key);
    if (create)
        return RegCreateKeyExW(root(hive), k.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                               nullptr, out, nullptr);
    return RegOpenKeyExW(root(hive), k.c_str(), 0, access, out);
}

RegResult set_value(RegHive hive, const std::string& key, const std::string& name, DWORD type,
                    const void* data, DWORD size, bool view64, bool create) {
    HKEY h = nullptr;
    LSTATUS rc = open_key(hive, key, KEY_SET_VALUE, view64, create, &h);
    if (rc != ERROR_SUCCESS) return result(rc);
    rc = RegSetValueExW(h, win::widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(h);
    return result(rc);
}

// The raw bytes of a value of the wanted type.
std::optional<std::vector<BYTE>> get_value(RegHive hive, const std::string& key,
                                           const std::string& name, DWORD want, bool view64) {
    HKEY h = nullptr;
    if (open_key(hive, key, KEY_QUERY_VALUE, view64, false, &h) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring n = win::widen(name);
    DWORD type = 0, size = 0;
    std::optional<std::vector<BYTE>> out;
    if (RegQueryValueExW(h, n.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == want) {
        std::vector<BYTE> buf(size + sizeof(wchar_t));
        if (RegQueryValueExW(h, n.c_str(), nullptr, &type, buf.data(), &size) == ERROR_SUCCESS) {
            buf.resize(size);
            out = std::move(buf);
        }
    }
    RegCloseKey(h);
    return out;
}

}  // namespace

bool registry_supported() {
    return true;
}

RegResult reg_set_dword(RegHive hive, const std::string& key, const std::string& name,
                        uint32_t value, bool view64, bool create) {
    const DWORD v = value;
    return set_value(hive, key, name, REG_DWORD, &v, sizeof v, view64, create);
}

RegResult reg_set_string(RegHive hive, const std::string& key, const std::string& name,
                         const std::string& value, bool view64, bool create) {
    const std::wstring w = win::widen(value);
    return set_value(hive, key, name, REG_SZ, w.c_str(),
                     static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)), view64, create);
}

RegResult reg_delete_value(RegHive hive, const std::string& key, const std::string& name,
                           bool view64) {
    HKEY h = nullptr;
    LSTATUS rc = open_key(hive, key, KEY_SET_VALUE, view64, false, &h);
    if (rc != ERROR_SUCCESS) return result(rc);
    rc = RegDeleteValueW(h, win::widen(name).c_str());
    RegCloseKey(h);
    return result(rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc);
}

RegResult reg_delete_tree(RegHive hive, const std::string& key, bool view64) {
    // RegDeleteTreeW has no view flag: open the key in the wanted view, empty it, then delete
    // it by name from its parent in the same view.
    HKEY h = nullptr;
    const REGSAM access = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE |
                          (view64 ? KEY_WOW64_64KEY : 0);
    LSTATUS rc = RegOpenKeyExW(root(hive), win::widen(key).c_str(), 0, access, &h);
    if (rc == ERROR_FILE_NOT_FOUND) return result(ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) return result(rc);
    rc = RegDeleteTreeW(h, nullptr);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return result(rc);
    rc = RegDeleteKeyExW(root(hive), win::widen(key).c_str(), view64 ? KEY_WOW64_64KEY : 0, 0);
    return result(rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc);
}

std::optional<uint32_t> reg_get_dword(RegHive hive, const std::string& key, const std::string& name,
                                      bool view64) {
    auto b = get_value(hive, key, name, REG_DWORD, view64);
    if (!b || b->size() != sizeof(DWORD)) return std::nullopt;
    DWORD v = 0;
    memcpy(&v, b->data(), sizeof v);
    return v;
}

std::optional<std::string> reg_get_string(RegHive hive, const std::string& key,
                                          const std::string& name, bool view64) {
    auto b = get_value(hive, key, name, REG_SZ, view64);
    if (!b) return std::nullopt;
    std::wstring w(reinterpret_cast<const wchar_t*>(b->data()), b->size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return win::narrow(w);
}

}  // namespace noru::platform
