#include "platform/sound.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace noru::platform {

void keep_sound_plugins_loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        // Debian's multiarch folder first, then the plain one of other builds of ALSA.
        for (const char* dir :
             {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/i386-linux-gnu/alsa-lib",
              "/usr/lib/aarch64-linux-gnu/alsa-lib", "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"}) {
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path& p = it->path();
                if (p.extension() != ".so") continue;
                // Never closed: RTLD_NODELETE keeps it even past ALSA's own dlclose.
                dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            }
        }
    });
}

}  // namespace noru::platform
