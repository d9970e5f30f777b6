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

bool SharedLibrary::present(const std::string& name, std::string* err) {
    // As data: found by the loader's search, DllMain never runs.
    HMODULE h = LoadLibraryExW(win::widen(name).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!h) {
        if (err) *err = name + ": " + win::error_text(GetLastError());
        return false;
    }
    FreeLibrary(h);
    return true;
}

SharedLibrary::~SharedLibrary() {
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace noru::platform
