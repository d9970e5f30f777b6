#!/usr/bin/env python3
"""agent_idle: the whole agent's memory and CPU while it sits connected with thumbnails flowing.

Starts a private Xvfb (1920x1080x24), the console simulator on loopback and the agent with a
fresh profile that remembers that console; waits until thumbnails arrive (SCREEN lines), then
samples the agent for a while: resident memory (VmRSS, its peak, the largest mappings from
/proc/PID/smaps), thread count, and CPU share ((utime+stime) over wall time), plus the X
server's CPU share (the capture's other half).

With --baseline-env KEY=VALUE (repeatable) a first run with those extra variables is measured
in the same invocation and the figures are printed side by side with their ratios, e.g.
--baseline-env QT_XCB_GL_INTEGRATION=xcb_glx shows what Qt's GLX integration costs.

  bench/agent_idle/agent_idle.py [--build DIR] [--seconds 60] [--top 12]
                                 [--env KEY=VALUE]... [--baseline-env KEY=VALUE]...
                                 [--maps-out FILE] [--maps-before FILE] [--agent-log FILE]

--maps-out writes every mapping's Rss/Pss (JSON); --maps-before FILE (an earlier --maps-out)
lists the mappings that went or came since, with their sizes. --agent-log keeps the agent's
output (with --env LD_DEBUG=files it tells which library loaded which).

DIR is a build folder holding bin/Norudesk and bin/console_sim (default: build/bench; make it
with BUILD_DIR=build/bench tools/build.sh, RelWithDebInfo). Nothing leaves loopback: the
simulator answers no discovery and the agent is given its address.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TICK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(text, flush=True)


def parse_env(pairs):
    env = {}
    for p in pairs:
        key, sep, value = p.partition("=")
        if not sep or not key:
            sys.exit(f"agent_idle: expected KEY=VALUE, got {p!r}")
        env[key] = value
    return env


class Lines:
    """Reads a child's stdout on a thread; keeps the lines and the times SCREEN lines came."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.screens = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                if line.startswith("SCREEN "):
                    self.screens.append(time.monotonic())
                self.cond.notify_all()

    def wait_for(self, pred, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                hit = pred(self)
                if hit:
                    return hit
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return pred(self)
                self.cond.wait(min(left, 0.2))

    def screens_between(self, t0, t1):
        with self.cond:
            return sum(1 for t in self.screens if t0 <= t < t1)


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces; the fields after it are fixed.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def kb(status_value):
    return int(status_value.split()[0])


def smaps_breakdown(pid):
    """Rss and Pss in kB per mapping name (file path, [heap], [anon], SysV segment...)."""
    groups = {}
    name = None
    header = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = header.match(line)
            if m:
                name = m.group(1) or "[anon]"
                if name.startswith("/SYSV"):
                    name = "SysV shared memory (capture segment)"
                groups.setdefault(name, [0, 0])
                continue
            if line.startswith("Rss:"):
                groups[name][0] += int(line.split()[1])
            elif line.startswith("Pss:"):
                groups[name][1] += int(line.split()[1])
    return groups


def listen_port(lines):
    for line in lines.lines:
        m = re.match(r"^LISTEN \S+ (\d+)$", line)
        if m:
            return int(m.group(1))
    return None


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
         "+extension", "MIT-SHM", "+extension", "XTEST"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("agent_idle: Xvfb did not start")
    return xvfb, ":" + number


def stop(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure(bin_dir, seconds, extra_env, agent_log=None):
    work = tempfile.mkdtemp(prefix="noru_agent_idle_")
    xvfb = sim = agent = None
    try:
        xvfb, display = start_xvfb()
        sim = subprocess.Popen(
            [os.path.join(bin_dir, "console_sim"), "--bind", "127.0.0.1", "--control-port", "0",
             "--no-discovery", "--no-prompt"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        sim_lines = Lines(sim)
        port = sim_lines.wait_for(listen_port, 10)
        if not port:
            sys.exit("agent_idle: console_sim printed no LISTEN line")

        home = os.path.join(work, "home")
        config = os.path.join(home, ".config")
        os.makedirs(os.path.join(config, "NORU"))
        for sub in ("tmp", "runtime", "home/.local/share", "home/.local/state"):
            os.makedirs(os.path.join(work, sub), exist_ok=True)
        os.chmod(os.path.join(work, "runtime"), 0o700)
        with open(os.path.join(config, "NORU", "client_profile.json"), "w") as f:
            json.dump({"preferred_server": {"ip": "127.0.0.1", "port": port}}, f)

        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({
            "DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "XDG_SESSION_TYPE": "x11",
            "HOME": home, "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
            "TMPDIR": os.path.join(work, "tmp"), "NORU_NO_MODAL_BOXES": "1",
        })
        env.update(extra_env)
        sink = open(agent_log, "wb") if agent_log else subprocess.DEVNULL
        agent = subprocess.Popen([os.path.join(bin_dir, "Norudesk")], cwd=bin_dir, env=env,
                                 stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)
        if agent_log:
            sink.close()

        if not sim_lines.wait_for(lambda l: len(l.screens) >= 3, 60):
            tail = "\n  ".join(sim_lines.lines[-15:])
            sys.exit(f"agent_idle: no thumbnails within 60 s; console_sim said:\n  {tail}")
        # Let start-up work (fonts, first paints) settle before sampling.
        time.sleep(3)

        pid = agent.pid
        rss, threads = [], []
        cpu0, xcpu0, t0 = proc_cpu_seconds(pid), proc_cpu_seconds(xvfb.pid), time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            if agent.poll() is not None:
                sys.exit(f"agent_idle: the agent ended with code {agent.returncode}")
            st = proc_status(pid)
            rss.append(kb(st["VmRSS"]))
            threads.append(int(st["Threads"]))
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        cpu1, xcpu1, t1 = proc_cpu_seconds(pid), proc_cpu_seconds(xvfb.pid), time.monotonic()
        st = proc_status(pid)
        groups = smaps_breakdown(pid)
        wall = t1 - t0
        return {
            "seconds": wall,
            "rss_mb": sum(rss) / len(rss) / 1024,
            "rss_max_mb": max(rss) / 1024,
            "hwm_mb": kb(st["VmHWM"]) / 1024,
            "pss_mb": sum(v[1] for v in groups.values()) / 1024,
            "threads": max(threads),
            "cpu_pct": 100.0 * (cpu1 - cpu0) / wall,
            "xvfb_cpu_pct": 100.0 * (xcpu1 - xcpu0) / wall,
            "thumbs_per_s": sim_lines.screens_between(t0, t1) / wall,
            "groups": groups,
        }
    finally:
        stop(agent)
        stop(sim)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


def count_screens(path):
    if not path:
        return 0
    with open(path, errors="replace") as f:
        return sum(1 for line in f if line.startswith("SCREEN "))


def sample(pid, other_pid, seconds, screens):
    """The figures of measure() for a process that is already running."""
    rss, threads = [], []
    other = other_pid if other_pid and os.path.exists(f"/proc/{other_pid}") else None
    s0 = screens()
    cpu0, t0 = proc_cpu_seconds(pid), time.monotonic()
    ocpu0 = proc_cpu_seconds(other) if other else 0
    end = t0 + seconds
    while time.monotonic() < end:
        st = proc_status(pid)
        rss.append(kb(st["VmRSS"]))
        threads.append(int(st["Threads"]))
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
    cpu1, t1 = proc_cpu_seconds(pid), time.monotonic()
    ocpu1 = proc_cpu_seconds(other) if other else 0
    st = proc_status(pid)
    groups = smaps_breakdown(pid)
    wall = t1 - t0
    return {
        "seconds": wall, "rss_mb": sum(rss) / len(rss) / 1024, "rss_max_mb": max(rss) / 1024,
        "hwm_mb": kb(st["VmHWM"]) / 1024, "pss_mb": sum(v[1] for v in groups.values()) / 1024,
        "threads": max(threads), "cpu_pct": 100.0 * (cpu1 - cpu0) / wall,
        "xvfb_cpu_pct": 100.0 * (ocpu1 - ocpu0) / wall,
        "thumbs_per_s": (screens() - s0) / wall, "groups": groups, "other_name": "wineserver",
    }


def print_run(title, r, top):
    log(f"== {title}")
    log(f"  resident (VmRSS, mean) {r['rss_mb']:8.1f} MB   max {r['rss_max_mb']:.1f} MB   "
        f"peak (VmHWM) {r['hwm_mb']:.1f} MB   proportional (Pss) {r['pss_mb']:.1f} MB")
    log(f"  threads {r['threads']}   CPU {r['cpu_pct']:.2f} % of a core   "
        f"{r.get('other_name', 'X server')} CPU {r['xvfb_cpu_pct']:.2f} %   thumbnails {r['thumbs_per_s']:.2f}/s   "
        f"over {r['seconds']:.0f} s")
    log("  largest mappings (Rss / Pss, MB):")
    biggest = sorted(r["groups"].items(), key=lambda kv: kv[1][0], reverse=True)[:top]
    for name, (rss, pss) in biggest:
        log(f"    {rss / 1024:7.1f} {pss / 1024:7.1f}  {name}")


def print_map_changes(before, run):
    """The mappings (by name, with the program's own build folder ignored) that went or came."""
    def named(groups):
        return {k: v for k, v in groups.items() if k.startswith("/") and "/bin/Norudesk" not in k}
    old, new = named(before["groups"]), named(run["groups"])
    log(f"  since the earlier run: resident {before['rss_mb']:.1f} -> {run['rss_mb']:.1f} MB, "
        f"Pss {before['pss_mb']:.1f} -> {run['pss_mb']:.1f} MB")
    for title, names, src in (("mappings that went", old.keys() - new.keys(), old),
                              ("mappings that came", new.keys() - old.keys(), new)):
        rows = sorted(names, key=lambda n: src[n][0], reverse=True)
        total = sum(src[n][0] for n in rows) / 1024
        log(f"  {title} ({len(rows)}, {total:.1f} MB Rss):")
        for n in rows:
            log(f"    {src[n][0] / 1024:7.2f} {src[n][1] / 1024:7.2f}  {n}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--top", type=int, default=12)
    ap.add_argument("--env", action="append", default=[], metavar="KEY=VALUE")
    ap.add_argument("--baseline-env", action="append", default=[], metavar="KEY=VALUE")
    ap.add_argument("--maps-out", metavar="FILE")
    ap.add_argument("--maps-before", metavar="FILE")
    ap.add_argument("--agent-log", metavar="FILE")
    # For agent_idle_wine.sh: samples a running agent (and the CPU of another process, Wine's
    # server), counting the SCREEN lines of a console log.
    ap.add_argument("--measure-pid", type=int)
    ap.add_argument("--other-pid", type=int, default=0)
    ap.add_argument("--screens-log", metavar="FILE")
    args = ap.parse_args()
    if args.measure_pid:
        run = sample(args.measure_pid, args.other_pid, args.seconds,
                     lambda: count_screens(args.screens_log))
        print_run("agent (running process %d)" % args.measure_pid, run, args.top)
        log(f"agent_idle: rss_mb={run['rss_mb']:.1f} pss_mb={run['pss_mb']:.1f} "
            f"threads={run['threads']} cpu_pct={run['cpu_pct']:.2f} "
            f"thumbs_per_s={run['thumbs_per_s']:.2f}")
        return

    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    for prog in ("Norudesk", "console_sim"):
        if not os.access(os.path.join(bin_dir, prog), os.X_OK):
            sys.exit(f"agent_idle: {bin_dir}/{prog} missing; build it with "
                     f"BUILD_DIR={args.build} tools/build.sh")
    env = parse_env(args.env)

    baseline = None
    if args.baseline_env:
        base_env = dict(env, **parse_env(args.baseline_env))
        baseline = measure(bin_dir, args.seconds, base_env)
        print_run("baseline: " + " ".join(args.baseline_env), baseline, args.top)
    run = measure(bin_dir, args.seconds, env, args.agent_log)
    print_run("agent" + (": " + " ".join(args.env) if args.env else ""), run, args.top)
    if args.maps_out:
        with open(args.maps_out, "w") as f:
            json.dump({"rss_mb": run["rss_mb"], "pss_mb": run["pss_mb"],
                       "groups": run["groups"]}, f, indent=1, sort_keys=True)
    if args.maps_before:
        with open(args.maps_before) as f:
            print_map_changes(json.load(f), run)

    log(f"agent_idle: rss_mb={run['rss_mb']:.1f} pss_mb={run['pss_mb']:.1f} "
        f"threads={run['threads']} cpu_pct={run['cpu_pct']:.2f} "
        f"thumbs_per_s={run['thumbs_per_s']:.2f}")
    if baseline:
        for key in ("rss_mb", "pss_mb", "cpu_pct"):
            ratio = run[key] / baseline[key] if baseline[key] else float("nan")
            log(f"agent_idle: {key} baseline={baseline[key]:.2f} run={run[key]:.2f} "
                f"ratio={ratio:.2f}")


if __name__ == "__main__":
    main()
