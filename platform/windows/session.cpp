#include "platform/session.h"

#include <windows.h>

#include "win_text.h"

namespace noru::platform {

unsigned session_id() {
    DWORD sid = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &sid)) return 0;
    return static_cast<unsigned>(sid);
}

namespace {

class MutexInstance final : public SingleInstance {
  public:
    MutexInstance(HANDLE h, State s, DWORD e) : handle_(h), state_(s), error_(e) {}
    ~MutexInstance() override {
        if (handle_) CloseHandle(handle_);
    }
    State state() const override { return state_; }
    unsigned long native_error() const override { return error_; }

  private:
    HANDLE handle_;
    State state_;
    DWORD error_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& mutex_name,
                                                        const std::string& /*lock_file*/) {
    // Not initially owned: the mutex's existence is the guard, so it needs no owning thread
    // and holds for as long as the handle stays open.
    SetLastError(0);
    HANDLE h = CreateMutexW(nullptr, FALSE, win::widen(mutex_name).c_str());
    DWORD e = GetLastError();
    State s = State::unguarded;
    if (h) s = (e == ERROR_ALREADY_EXISTS) ? State::already_running : State::primary;
    return std::make_unique<MutexInstance>(h, s, e);
}

}  // namespace noru::platform
