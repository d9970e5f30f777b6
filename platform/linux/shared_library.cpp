#include "platform/shared_library.h"

#include <dlfcn.h>

namespace noru::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& name, std::string* err) {
    // Local: its symbols must not stand in for those of a library the program links itself.
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        if (err) *err = why ? why : name + ": cannot be loaded";
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(h));
}

SharedLibrary::~SharedLibrary() {
    dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    return dlsym(handle_, name);
}

}  // namespace noru::platform
