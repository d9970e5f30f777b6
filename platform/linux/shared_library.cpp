#include "platform/shared_library.h"

#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

namespace {

// The folders of /etc/ld.so.conf and the files it includes, as ldconfig reads them.
void read_ld_conf(const std::string& file, std::vector<std::string>& dirs, int depth) {
    if (depth > 8) return;  // an include loop
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string w;
        if (!(words >> w)) continue;
        if (w == "include") {
            std::string pattern;
            while (words >> pattern) {
                if (pattern[0] != '/') pattern = "/etc/" + pattern;
                glob_t g{};
                if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
                    for (size_t i = 0; i < g.gl_pathc; ++i)
                        read_ld_conf(g.gl_pathv[i], dirs, depth + 1);
                globfree(&g);
            }
        } else if (w[0] == '/') {
            dirs.push_back(w);
        }
    }
}

}  // namespace

bool SharedLibrary::present(const std::string& name, std::string* err) {
    // dlopen would run the start-up code of the library and of what it needs (JACK's, for
    // PortAudio), which the loader's search alone does not.
    if (void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(h);
        return true;
    }
    std::vector<std::string> dirs;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), R_OK) == 0) return true;
    } else {
        if (const char* extra = std::getenv("LD_LIBRARY_PATH")) {
            std::istringstream parts(extra);
            for (std::string d; std::getline(parts, d, ':');)
                if (!d.empty()) dirs.push_back(d);
        }
        read_ld_conf("/etc/ld.so.conf", dirs, 0);
        for (const char* d : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"}) dirs.push_back(d);
        for (const auto& d : dirs)
            if (::access((d + "/" + name).c_str(), R_OK) == 0) return true;
    }
    if (err) *err = name + ": cannot open shared object file: No such file or directory";
    return false;
}

SharedLibrary::~SharedLibrary() {
    dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    return dlsym(handle_, name);
}

}  // namespace noru::platform
