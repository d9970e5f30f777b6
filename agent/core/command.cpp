#include "core/command.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>

#include "core/stop.h"
#include "core/thread_annotations.h"

#include "core/command_args.h"
#include "core/log.h"
#include "core/text.h"

#include <chrono>

namespace noru {

bool CommandDef::matches(const std::string& cmd) const {
    switch (match) {
        case MatchKind::any:
            return true;
        case MatchKind::exact:
            for (const auto& t : texts)
                if (cmd == t) return true;
            return false;
        case MatchKind::prefix:
            for (const auto& t : texts)
                if (starts_with(cmd, t)) return true;
            return false;
    }
    return false;
}

CommandTable::CommandTable(std::vector<CommandDef> definitions,
                           const std::vector<std::string>& order) {
    std::map<std::string, CommandDef*> by_id;
    for (auto& d : definitions) {
        if (!d.parse || !d.handle || !d.describe)
            throw std::logic_error("command " + d.id + " lacks a step");
        if (!by_id.emplace(d.id, &d).second)
            throw std::logic_error("command defined twice: " + d.id);
    }
    for (const auto& id : order) {
        auto it = by_id.find(id);
        if (it == by_id.end()) throw std::logic_error("no command defines " + id);
        if (!it->second) throw std::logic_error("command ordered twice: " + id);
        rows_.push_back(std::move(*it->second));
        it->second = nullptr;
    }
    for (const auto& [id, d] : by_id)
        if (d) throw std::logic_error("command left out of the order: " + id);
    if (rows_.empty() || rows_.back().match != MatchKind::any || rows_.back().scan != Scan::marker)
        throw std::logic_error("the last row must take every command");
    for (const auto& r : rows_) {
        if (r.scan == Scan::marker) continue;
        if (r.scan != Scan::line && (r.texts.empty() || r.texts[0].empty()))
            throw std::logic_error("command " + r.id + " scans for no text");
        if (r.scan == Scan::line && !r.takes)
            throw std::logic_error("command " + r.id + " takes no line");
        switch (r.scan) {
            case Scan::line:
                rules_.lines.push_back({r.id, r.takes});
                break;
            case Scan::whole:
                rules_.whole.push_back({r.id, r.texts[0]});
                break;
            case Scan::anywhere:
                rules_.anywhere.push_back({r.id, r.texts[0], r.takes});
                break;
            case Scan::marker:
                break;
        }
    }
}

const CommandDef& CommandTable::row(const std::string& id) const {
    for (const auto& r : rows_)
        if (r.id == id) return r;
    throw std::out_of_range("no command row " + id);
}

const CommandDef& CommandTable::match(const std::string& cmd) const {
    for (const auto& r : rows_)
        if (r.scan == Scan::marker && r.matches(cmd)) return r;
    return rows_.back();
}

ParsedCommand CommandTable::parse(const std::string& cmd) const {
    const CommandDef& r = match(cmd);
    return {&r, r.parse(cmd)};
}

void CommandTable::dispatch(const std::string& cmd, const CommandContext& ctx) const {
    run(match(cmd), cmd, ctx);
}

void CommandTable::dispatch(const FoundCommand& found, const CommandContext& ctx) const {
    run(row(found.row), found.text, ctx);
}

void CommandTable::run(const CommandDef& r, const std::string& cmd,
                       const CommandContext& ctx) const {
    try {
        const std::any args = r.parse(cmd);
        r.handle(cmd, args, ctx);
    } catch (const std::exception& e) {
        if (r.failure == FailurePolicy::ends) throw;
        if (!r.failure_message.empty()) {
            const std::string& m = r.failure_message;
            out(m + (m.back() == ' ' ? "" : " ") + e.what());
        }
    }
}

namespace {

struct Job {
    const CommandDef* row = nullptr;
    std::string cmd;
    ConnectionPtr conn;
};

// One feature's worker: its queue and its thread.
struct Worker {
    Mutex m;
    std::condition_variable_any cv;
    std::deque<Job> jobs GUARDED_BY(m);
    bool busy GUARDED_BY(m) = false;
    bool stopping GUARDED_BY(m) = false;
    OwnedThread thread;
};

}  // namespace

struct CommandRunner::Impl {
    const CommandTable& table;
    AgentContext& agent;
    mutable Mutex m;
    std::map<std::string, std::shared_ptr<Worker>> workers GUARDED_BY(m);
    bool stopped GUARDED_BY(m) = false;
    Impl(const CommandTable& t, AgentContext& a) : table(t), agent(a) {}
};

namespace {

void run_worker(const CommandTable& table, AgentContext& agent, Worker& w) {
    for (;;) {
        Job job;
        {
            MutexLock lk(w.m);
            w.busy = false;
            while (w.jobs.empty() && !w.stopping) w.cv.wait(lk);
            if (w.stopping) return;
            job = std::move(w.jobs.front());
            w.jobs.pop_front();
            w.busy = true;
        }
        // A connection a row of this worker ended takes nothing more, as on the control
        // thread, where the loop stops reading.
        if (job.conn && !job.conn->end_reason().empty()) continue;
        try {
            table.run(*job.row, job.cmd, CommandContext{job.conn, agent});
        } catch (const std::exception& e) {
            if (job.conn) job.conn->end_with(e.what());
        } catch (...) {
            if (job.conn) job.conn->end_with("unknown error");
        }
    }
}

}  // namespace

CommandRunner::CommandRunner(const CommandTable& table, AgentContext& agent)
    : impl_(std::make_shared<Impl>(table, agent)) {}

CommandRunner::~CommandRunner() {
    stop(0);
}

void CommandRunner::submit(const std::string& cmd, const ConnectionPtr& conn) {
    submit_to(impl_->table.match(cmd), cmd, conn);
}

void CommandRunner::submit(const FoundCommand& found, const ConnectionPtr& conn) {
    submit_to(impl_->table.row(found.row), found.text, conn);
}

void CommandRunner::submit_to(const CommandDef& r, const std::string& cmd,
                              const ConnectionPtr& conn) {
    if (r.worker.empty()) {
        impl_->table.run(r, cmd, CommandContext{conn, impl_->agent});
        return;
    }
    std::shared_ptr<Worker> w;
    {
        MutexLock lk(impl_->m);
        if (impl_->stopped) return;
        auto& slot = impl_->workers[r.worker];
        if (!slot) {
            slot = std::make_shared<Worker>();
            // The thread holds the worker and the runner's state, so a detached one never
            // touches a freed runner.
            slot->thread = OwnedThread([impl = impl_, wk = slot](StopSignal&) {
                run_worker(impl->table, impl->agent, *wk);
            });
        }
        w = slot;
    }
    MutexLock lk(w->m);
    if (w->jobs.size() >= kQueueLimit) {
        out("⚠️ " + r.worker + " busy, command dropped: " + py_quote(cmd));
        return;
    }
    w->jobs.push_back(Job{&r, cmd, conn});
    w->cv.notify_all();
}

bool CommandRunner::stop(long wait_ms) {
    std::map<std::string, std::shared_ptr<Worker>> all;
    {
        MutexLock lk(impl_->m);
        impl_->stopped = true;
        all = impl_->workers;
    }
    for (auto& [name, w] : all) {
        MutexLock lk(w->m);
        w->stopping = true;
        w->jobs.clear();
        w->cv.notify_all();
    }
    bool all_ended = true;
    // One wait for all: each worker gets what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (auto& [name, w] : all) {
        const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count());
        if (!w->thread.stop_within(left > 0 ? left : 0)) all_ended = false;
    }
    return all_ended;
}

std::vector<std::string> CommandRunner::workers() const {
    MutexLock lk(impl_->m);
    std::vector<std::string> v;
    for (const auto& kv : impl_->workers) v.push_back(kv.first);
    return v;
}

size_t CommandRunner::pending(const std::string& worker) const {
    std::shared_ptr<Worker> w;
    {
        MutexLock lk(impl_->m);
        auto it = impl_->workers.find(worker);
        if (it == impl_->workers.end()) return 0;
        w = it->second;
    }
    MutexLock lk(w->m);
    return w->jobs.size() + (w->busy ? 1 : 0);
}

namespace {
void print_unknown(const std::string& cmd, const NoArgs&, const CommandContext&) {
    out("⚠️ Không hiểu lệnh: " + py_quote(cmd));
}
}  // namespace

CommandDef unknown_command() {
    return define_command<NoArgs>("unknown", MatchKind::any, {}, no_args, print_unknown,
                                  FailurePolicy::ends);
}

}  // namespace noru
