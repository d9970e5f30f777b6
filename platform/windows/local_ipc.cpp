#include "platform/local_ipc.h"

#include <windows.h>

#include "win_text.h"

namespace noru::platform {

namespace {

std::string last_error_text(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// `attempts` > 1: a server between two instances of its pipe (the last one taken, the next
// not yet made) is waited for that many times, 50 ms apart.
HANDLE open_for_write(const std::string& endpoint, int attempts) {
    const std::wstring name = win::widen(endpoint);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD e = GetLastError();
        if (attempt + 1 == attempts) {
            SetLastError(e);
            break;
        }
        if (e == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 50);
        else
            Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
}

class PipeServer : public LocalIpcServer {
  public:
    explicit PipeServer(std::wstring name) : name_(std::move(name)) {}
    ~PipeServer() override {
        close_instance(current_);
        close_instance(next_);
    }

    bool start(std::string* err) {
        if (!open_instance(&current_)) {
            if (err) *err = last_error_text("CreateNamedPipeW");
            return false;
        }
        return true;
    }

    bool next_message(std::string* message, int timeout_ms) override {
        message->clear();
        if (!current_.pipe && !open_instance(&current_)) return false;
        if (!wait_io(current_, timeout_ms)) return false;
        // A waiting instance before this one is read, so that a client arriving meanwhile
        // finds the pipe free.
        open_instance(&next_);
        bool ok = read_all(current_, message, timeout_ms);
        close_instance(current_);
        current_ = next_;
        next_ = Instance{};
        return ok;
    }

  private:
    struct Instance {
        HANDLE pipe = nullptr;
        HANDLE event = nullptr;
        OVERLAPPED ov{};
        bool connected = false;
    };

    bool open_instance(Instance* in) {
        in->pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (in->pipe == INVALID_HANDLE_VALUE) {
            in->pipe = nullptr;
            return false;
        }
        in->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        in->ov = OVERLAPPED{};
        in->ov.hEvent = in->event;
        in->connected = false;
        if (!ConnectNamedPipe(in->pipe, &in->ov)) {
            DWORD e = GetLastError();
            if (e == ERROR_PIPE_CONNECTED)
                in->connected = true;
            else if (e != ERROR_IO_PENDING) {
                close_instance(*in);
                return false;
            }
        } else {
            in->connected = true;
        }
        return true;
    }

    static bool wait_io(Instance& in, int timeout_ms) {
        if (in.connected) return true;
        DWORD w = WaitForSingleObject(in.event, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms));
        if (w != WAIT_OBJECT_0) return false;
        DWORD n = 0;
        if (!GetOverlappedResult(in.pipe, &in.ov, &n, FALSE)) return false;
        in.connected = true;
        return true;
    }

    static bool read_all(Instance& in, std::string* message, int timeout_ms) {
        char buf[4096];
        for (;;) {
            ResetEvent(in.event);
            DWORD n = 0;
            if (!ReadFile(in.pipe, buf, sizeof buf, &n, &in.ov)) {
                DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE) return true;
                if (e != ERROR_IO_PENDING) return false;
                DWORD w =
                    WaitForSingleObject(in.event, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms));
                if (w != WAIT_OBJECT_0) {
                    CancelIo(in.pipe);
                    return false;
                }
                if (!GetOverlappedResult(in.pipe, &in.ov, &n, FALSE))
                    return GetLastError() == ERROR_BROKEN_PIPE;
            }
            if (n == 0) continue;
            message->append(buf, n);
        }
    }

    static void close_instance(Instance& in) {
        if (in.pipe) {
            DisconnectNamedPipe(in.pipe);
            CloseHandle(in.pipe);
        }
        if (in.event) CloseHandle(in.event);
        in = Instance{};
    }

    std::wstring name_;
    Instance current_;
    Instance next_;
};

}  // namespace

bool local_ipc_ready(const std::string& endpoint) {
    HANDLE h = open_for_write(endpoint, 1);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool local_ipc_send(const std::string& endpoint, const std::string& message, std::string* err) {
    HANDLE h = open_for_write(endpoint, 10);
    if (h == INVALID_HANDLE_VALUE) {
        if (err) *err = last_error_text("CreateFileW");
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < message.size()) {
        DWORD n = 0;
        if (!WriteFile(h, message.data() + done, DWORD(message.size() - done), &n, nullptr) ||
            n == 0) {
            if (err) *err = last_error_text("WriteFile");
            ok = false;
            break;
        }
        done += n;
    }
    CloseHandle(h);
    return ok;
}

std::unique_ptr<LocalIpcServer> LocalIpcServer::listen(const std::string& endpoint,
                                                       std::string* err) {
    auto s = std::make_unique<PipeServer>(win::widen(endpoint));
    if (!s->start(err)) return nullptr;
    return s;
}

}  // namespace noru::platform
