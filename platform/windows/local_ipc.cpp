#include "platform/local_ipc.h"

#include <windows.h>

#include <memory>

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
        current_ = open_instance();
        if (!current_) {
            if (err) *err = last_error_text("CreateNamedPipeW");
            return false;
        }
        return true;
    }

    bool next_message(std::string* message, int timeout_ms) override {
        message->clear();
        if (!current_) current_ = open_instance();
        if (!current_ || !wait_io(*current_, timeout_ms)) return false;
        // A waiting instance before this one is read, so that a client arriving meanwhile
        // finds the pipe free.
        if (!next_) next_ = open_instance();
        bool ok = read_all(*current_, message, timeout_ms);
        close_instance(current_);
        current_ = std::move(next_);
        return ok;
    }

  private:
    struct Instance {
        HANDLE pipe = nullptr;
        HANDLE event = nullptr;
        OVERLAPPED ov{};
        bool connected = false;
    };

    // On the heap: the system writes a pending connect's result into its OVERLAPPED, which
    // must not move.
    std::unique_ptr<Instance> open_instance() {
        auto in = std::make_unique<Instance>();
        in->pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (in->pipe == INVALID_HANDLE_VALUE) return nullptr;
        in->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        in->ov = OVERLAPPED{};
        in->ov.hEvent = in->event;
        in->connected = false;
        if (!ConnectNamedPipe(in->pipe, &in->ov)) {
            DWORD e = GetLastError();
            if (e == ERROR_PIPE_CONNECTED)
                in->connected = true;
            else if (e != ERROR_IO_PENDING) {
                close_instance(in);
                return nullptr;
            }
        } else {
            in->connected = true;
        }
        return in;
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
                // The client's close ends the message (Wine may call it not connected).
                if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return true;
                if (e != ERROR_IO_PENDING) return false;
                DWORD w =
                    WaitForSingleObject(in.event, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms));
                if (w != WAIT_OBJECT_0) {
                    CancelIo(in.pipe);
                    return false;
                }
                if (!GetOverlappedResult(in.pipe, &in.ov, &n, FALSE))
                    return GetLastError() == ERROR_BROKEN_PIPE ||
                           GetLastError() == ERROR_PIPE_NOT_CONNECTED;
            }
            if (n == 0) continue;
            message->append(buf, n);
        }
    }

    static void close_instance(std::unique_ptr<Instance>& in) {
        if (!in) return;
        if (in->pipe) {
            CancelIo(in->pipe);
            DisconnectNamedPipe(in->pipe);
            CloseHandle(in->pipe);
        }
        if (in->event) CloseHandle(in->event);
        in.reset();
    }

    std::wstring name_;
    std::unique_ptr<Instance> current_;
    std::unique_ptr<Instance> next_;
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
    // Wine drops what the server has not read yet when the client closes; waiting until it
    // has read all (Windows keeps it in any case) costs one round trip.
    if (ok) FlushFileBuffers(h);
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
