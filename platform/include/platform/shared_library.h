#pragma once
// A shared library loaded while the program runs (dlopen / LoadLibraryW), for parts that
// are loaded only when a feature is first used.

#include <memory>
#include <string>

namespace noru::platform {

class SharedLibrary {
  public:
    // Loads `name` (a file name the system's loader searches for, or a path); nullptr with
    // the loader's reason in `err` when it cannot be loaded.
    static std::unique_ptr<SharedLibrary> open(const std::string& name, std::string* err);
    // Whether `name` is there for the loader to find, without loading it (its start-up code,
    // and that of what it depends on, does not run); the reason in `err` when it is not.
    static bool present(const std::string& name, std::string* err);
    ~SharedLibrary();  // unloads (the loader counts, so others' references stay)
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of `symbol` in the library or the libraries it depends on; nullptr if none.
    void* symbol(const char* symbol) const;
    // The same, as a function pointer of type F.
    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }
    // Sets f to the function `name`; false when there is none.
    template <typename F>
    bool find(F& f, const char* name) const {
        f = function<F>(name);
        return f != nullptr;
    }

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace noru::platform
