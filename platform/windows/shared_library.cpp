#include "platform/shared_library.h"

#include "win_text.h"

namespace noru::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& name, std::string* err) {
    HMODULE h = LoadLibraryW(win::widen(name).c_str());
    if (!h) {
        if (err) *err = name + ": " + win::error_text(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(reinterpret_cast<void*>(h)));
}

SharedLibrary::~SharedLibrary() {
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace noru::platform
