#include "console_sim/line_process.h"

namespace noru::test {

LineProcess::LineProcess(std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> env, bool stdin_pipe) {
    platform::ProcessOptions o;
    o.args = std::move(args);
    o.extra_env = std::move(env);
    o.in = stdin_pipe ? platform::Stdio::pipe() : platform::Stdio::null();
    o.out = platform::Stdio::pipe();
    o.err = platform::Stdio::inherit();
    proc_ = platform::Process::start(o, &start_err_);
    if (proc_) reader_ = std::thread([this] { reader(); });
}

LineProcess::~LineProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
}

void LineProcess::reader() {
    std::string partial;
    char buf[8192];
    for (;;) {
        long n = proc_->read_stdout(buf, sizeof buf);
        if (n <= 0) break;
        partial.append(buf, static_cast<size_t>(n));
        size_t pos;
        std::lock_guard<std::mutex> lk(m_);
        while ((pos = partial.find('\n')) != std::string::npos) {
            // A Windows program's standard output is in text mode: its lines end in CR LF.
            const size_t end = pos > 0 && partial[pos - 1] == '\r' ? pos - 1 : pos;
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, pos + 1);
        }
        cv_.notify_all();
    }
    std::lock_guard<std::mutex> lk(m_);
    if (!partial.empty()) lines_.push_back(partial);
    eof_ = true;
    cv_.notify_all();
}

std::optional<std::string> LineProcess::wait_line(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout,
    size_t from, size_t* index) {
    std::unique_lock<std::mutex> lk(m_);
    auto end = std::chrono::steady_clock::now() + timeout;
    size_t i = from;
    for (;;) {
        for (; i < lines_.size(); ++i) {
            if (pred(lines_[i])) {
                if (index) *index = i;
                return lines_[i];
            }
        }
        if (eof_) return std::nullopt;
        if (cv_.wait_until(lk, end) == std::cv_status::timeout && i >= lines_.size())
            return std::nullopt;
    }
}

std::optional<std::string> LineProcess::wait_prefix(const std::string& prefix,
                                                    std::chrono::milliseconds timeout, size_t from,
                                                    size_t* index) {
    return wait_line([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; },
                     timeout, from, index);
}

std::vector<std::string> LineProcess::lines() {
    std::lock_guard<std::mutex> lk(m_);
    return lines_;
}

size_t LineProcess::line_count() {
    std::lock_guard<std::mutex> lk(m_);
    return lines_.size();
}

std::string LineProcess::dump() {
    std::string s;
    for (const auto& l : lines()) s += "  | " + l + "\n";
    return s;
}

bool LineProcess::wait_exit(std::chrono::milliseconds timeout, int* code) {
    if (!proc_) return false;
    if (!exited_) {
        int c = -1;
        if (!proc_->wait_for(static_cast<int>(timeout.count()), &c)) return false;
        exited_ = true;
        exit_code_ = c;
    }
    if (code) *code = exit_code_;
    return true;
}

void LineProcess::write_stdin(const std::string& data) {
    if (proc_) proc_->write_stdin(data);
}

void LineProcess::stop() {
    if (!proc_ || exited_) return;
    proc_->terminate_then_kill(2000);
    exited_ = true;
}

}  // namespace noru::test
