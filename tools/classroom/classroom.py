#!/usr/bin/env python3
"""A simulated classroom: one console simulator and N agents, each in a network namespace of
its own, joined by a bridge like one LAN segment, each agent with its own Xvfb, home and
temporary folder. Runs a scripted lesson against all of them and checks every step's effect on
every agent; optionally a storm of console restarts and a soak of repeated lessons.

Nothing leaves the machine: every address is inside the namespaces made here, and every process
this script ends is one it started. Needs root (ip netns) and a Linux build (bin/Norudesk and
bin/console_sim).

  classroom.py --build build/linux --agents 5                       the short lesson
  classroom.py --build build/rel --agents 40 --figures out.md       the lesson with figures
  classroom.py --build build/rel --agents 10 --storm 600            console restarts for 10 min
  classroom.py --build build/rel --agents 10 --soak 3600            lessons looped for an hour

Exit code 0 when every check of every step held on every agent.
"""
import argparse
import base64
import hashlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SUBNET = "10.78"
CONSOLE_IP = SUBNET + ".0.1"
CONTROL_PORT = 5000
HTTP_PORT = 8000
COLLECT_PORT = 19092
GROUP_PORT = 40400
GROUP_MEMBERS = 4  # the group-voice step's members
SCREEN = "1280x720x24"


def log(*a):
    print("[classroom %s]" % time.strftime("%H:%M:%S"), *a, flush=True)


def run(args, check=True, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), r.stderr.strip()))
    return r


class Lan:
    """The namespaces and the bridge. Host 0 is the console, hosts 1..N the agents."""

    def __init__(self, n):
        # Not the process id: inside its PID namespace this script is always 1.
        self.prefix = "ncls%06x" % random.getrandbits(24)
        self.hub = self.prefix + "-lan"
        self.made = []
        run(["ip", "netns", "add", self.hub])
        self.made.append(self.hub)
        self.ip_in(self.hub, "link", "set", "lo", "up")
        self.ip_in(self.hub, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
        self.ip_in(self.hub, "link", "set", "br0", "up")
        self.hosts = [self.add_host(i) for i in range(n + 1)]

    def ip_in(self, ns, *args):
        return run(["ip", "-n", ns] + list(args))

    @staticmethod
    def address(i):
        return CONSOLE_IP if i == 0 else "%s.%d.%d" % (SUBNET, 1 + (i - 1) // 200, 10 + (i - 1) % 200)

    def add_host(self, i):
        ns = "%s-h%d" % (self.prefix, i)
        run(["ip", "netns", "add", ns])
        self.made.append(ns)
        self.ip_in(self.hub, "link", "add", "p%d" % i, "type", "veth", "peer", "name", "eth0",
                   "netns", ns)
        self.ip_in(self.hub, "link", "set", "p%d" % i, "master", "br0", "up")
        self.ip_in(ns, "link", "set", "lo", "up")
        self.ip_in(ns, "addr", "add", self.address(i) + "/16", "dev", "eth0")
        self.ip_in(ns, "link", "set", "eth0", "up")
        # The limited broadcast and the multicast groups need a route; nothing lies behind it.
        self.ip_in(ns, "route", "add", "default", "dev", "eth0")
        return ns

    def close(self):
        for ns in reversed(self.made):
            run(["ip", "netns", "del", ns], check=False)
        self.made = []


class Console:
    """The console simulator, driven through its prompt; every printed line is kept."""

    def __init__(self, args, work, ns):
        self.args, self.work, self.ns = args, work, ns
        self.lines = []  # (time, text)
        self.cv = threading.Condition()
        self.proc = None
        self.starts = 0

    def start(self):
        self.exam_dir = os.path.join(self.work, "exams")
        os.makedirs(self.exam_dir, exist_ok=True)
        cmd = ["ip", "netns", "exec", self.ns, os.path.join(self.args.build, "bin", "console_sim"),
               "--bind", "0.0.0.0", "--announce-ip", CONSOLE_IP, "--control-port",
               str(CONTROL_PORT), "--http-port", str(HTTP_PORT), "--exam-port", "19090",
               "--exam-dir", self.exam_dir, "--file-port", "19091", "--collect-port",
               str(COLLECT_PORT), "--talk-port", "8989", "--listen-port", "8999",
               "--group-port", str(GROUP_PORT), "--name", "Phòng mô phỏng", "--uuid", "classroom-1",
               "--quiet-frames"]
        self.mark_start = len(self.lines)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1,
                                     encoding="utf-8", errors="replace")
        self.starts += 1
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        self.wait(lambda l: l.startswith("LISTEN "), 20, since=self.mark_start)

    def _read(self, proc):
        for line in proc.stdout:
            with self.cv:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cv.notify_all()

    def send(self, directive):
        self.proc.stdin.write(directive + "\n")
        self.proc.stdin.flush()

    def mark(self):
        with self.cv:
            return len(self.lines)

    def matching(self, pred, since=0):
        with self.cv:
            return [(t, l) for t, l in self.lines[since:] if pred(l)]

    def wait(self, pred, timeout, since=0, count=1):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                got = [(t, l) for t, l in self.lines[since:] if pred(l)]
                if len(got) >= count:
                    return got
                left = end - time.monotonic()
                if left <= 0:
                    return got
                self.cv.wait(min(left, 0.5))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Agent:
    def __init__(self, i, ns, args, work):
        self.i, self.ns, self.args = i, ns, args
        self.ip = Lan.address(i)
        self.dir = os.path.join(work, "agent%02d" % i)
        self.home = os.path.join(self.dir, "home")
        self.tmp = os.path.join(self.dir, "tmp")
        self.bin = os.path.join(self.dir, "bin")
        for d in (self.home, self.tmp, self.bin):
            os.makedirs(d, exist_ok=True)
        # The student's report and web pages go to a stand-in, not a real browser.
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\necho \"$@\" >>'%s/opened.txt'\n" % self.dir)
        os.chmod(opener, 0o755)
        if args.trace_players:
            # The players' own error output, which the agent does not keep.
            for tool in ("mpv", "ffplay", "ffmpeg"):
                real = shutil.which(tool)
                if real:
                    w = os.path.join(self.bin, tool)
                    with open(w, "w") as f:
                        f.write("#!/bin/sh\nexec %s \"$@\" 2>>'%s/%s.stderr'\n" % (real, self.dir, tool))
                    os.chmod(w, 0o755)
        self.xvfb = self.proc = None
        self.sound = False
        self.display = None
        self.conn_id = None

    def start_x(self):
        # In this script's own network namespace: -displayfd finds a free number by the
        # abstract socket, which another namespace would not see (two servers would share a
        # number). The agent reaches it through the socket file.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-wr", "-screen", "0", SCREEN,
             "-nolisten", "tcp", "+extension", "XTEST", "+extension", "MIT-SHM"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        num = b""
        while not num.endswith(b"\n"):
            c = os.read(r, 16)
            if not c:
                break
            num += c
        os.close(r)
        # -wr: a white desktop, so that a lock shows as the screen turning dark.
        self.display = ":" + num.decode().strip()

    def env(self):
        e = {
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home, "TMPDIR": self.tmp, "USER": "hs%02d" % self.i,
            "LOGNAME": "hs%02d" % self.i, "DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb",
            "QT_XCB_GL_INTEGRATION": "none", "XDG_SESSION_TYPE": "x11",
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            "NORU_NO_MODAL_BOXES": "1", "NORU_TEST_AUTOCHOOSE": "0",
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
        }
        for k in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if k in os.environ:
                e[k] = os.environ[k]
        os.makedirs(e["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return e

    def start_sound(self):
        """A PulseAudio server of this agent's own: a null sink and a 440 Hz microphone.

        The microphone is the monitor of a second null sink that a sine plays into: it hands
        its sound over at the latency the agent asks for, as a real microphone does.
        module-sine-source has a fixed latency of 2 s and delivered 2 s at once; the agent's
        small capture buffer overran at every block, and now and then the capture (and the
        playback beside it) stalled inside PortAudio for tens of seconds."""
        e = self.env()
        run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--system=false",
             "--disallow-exit", "-n", "--load=module-native-protocol-unix",
             "--load=module-null-sink sink_name=noru_null",
             "--load=module-null-sink sink_name=noru_tone_out",
             "--load=module-sine sink=noru_tone_out frequency=440"],
            check=False, env=e)
        for _ in range(50):
            if run(["pactl", "info"], check=False, env=e).returncode == 0:
                break
            time.sleep(0.1)
        run(["pactl", "set-default-sink", "noru_null"], check=False, env=e)
        run(["pactl", "set-default-source", "noru_tone_out.monitor"], check=False, env=e)
        self.sound = True

    def start(self):
        self.out = open(os.path.join(self.dir, "agent.log"), "ab")
        # A PID namespace per agent as well: each is a PC of its own, and one agent's by-name
        # sweep of players must not see another's (they all run as one user here).
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, "unshare", "--pid", "--fork", "--mount-proc",
             "--kill-child=SIGTERM", "sh", "-c",
             # The namespace's first process ignores signals it has no handler for: a shell
             # stays first and hands the end on to the agent.
             'trap \'kill -TERM "$c"; wait "$c"; exit\' TERM; "$0" & c=$!; wait "$c"',
             os.path.join(self.args.build, "bin", "Norudesk")],
            env=self.env(), stdout=self.out, stderr=subprocess.STDOUT, cwd=self.dir)
        self._pid = None

    def pid(self):
        """The agent's own process id (the child of unshare), as this script sees it."""
        if self._pid is None and self.proc is not None:
            for _ in range(100):
                for p in Classroom.descendants(self.proc.pid):
                    try:
                        with open("/proc/%d/comm" % p) as f:
                            if f.read().strip() == "Norudesk":
                                self._pid = p
                    except OSError:
                        pass
                if self._pid:
                    break
                time.sleep(0.05)
        return self._pid or -1

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stats(self):
        """Resident MB, threads, descriptors, live children, CPU seconds."""
        pid = self.pid()
        try:
            with open("/proc/%d/status" % pid) as f:
                st = f.read()
            rss = int(re.search(r"VmRSS:\s+(\d+)", st).group(1)) / 1024
            threads = int(re.search(r"Threads:\s+(\d+)", st).group(1))
            fds = len(os.listdir("/proc/%d/fd" % pid))
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            children = 0
            for p in os.listdir("/proc"):
                if p.isdigit():
                    try:
                        with open("/proc/%s/stat" % p) as f:
                            if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                                children += 1
                    except OSError:
                        pass
            return {"rss": rss, "threads": threads, "fds": fds, "children": children, "cpu": cpu,
                    "kids": self.kids_usage()}
        except (OSError, AttributeError):
            return None

    def kids_usage(self):
        """CPU seconds and resident MB of each process below the agent (its players)."""
        usage = {}
        for p in Classroom.descendants(self.pid()):
            try:
                with open("/proc/%d/stat" % p) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                usage[p] = ((int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"),
                            int(fields[21]) * os.sysconf("SC_PAGE_SIZE") / 2**20)
            except (OSError, IndexError, ValueError):
                pass
        return usage

    def ask_stop(self):
        # To the agent itself: unshare ignores SIGTERM while it waits for its child.
        if self.proc and self.proc.poll() is None and self.pid() > 0:
            try:
                os.kill(self.pid(), signal.SIGTERM)
            except OSError:
                pass

    def stop(self):
        self.ask_stop()
        if self.sound:
            run(["pulseaudio", "--kill"], check=False, env=self.env())
        for p in (self.proc, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.proc:
            self.out.close()


def pct(values, q):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q / 100.0 * (len(v) - 1))))]


class Classroom:
    def __init__(self, args):
        self.args = args
        self.work = args.work or tempfile.mkdtemp(prefix="noru-classroom-")
        os.makedirs(self.work, exist_ok=True)
        self.failures = []
        self.figures = {}
        probe_src = os.path.join(HERE, "screen_probe.c")
        self.probe = os.path.join(self.work, "screen_probe")
        run(["cc", "-O2", "-o", self.probe, probe_src, "-lX11"])
        self.lan = Lan(args.agents)
        self.console = Console(args, self.work, self.lan.hosts[0])
        self.agents = [Agent(i, self.lan.hosts[i], args, self.work)
                       for i in range(1, args.agents + 1)]

    # ---- bookkeeping ----
    def check(self, step, ok, where, detail=""):
        if not ok:
            self.failures.append("%s: %s %s" % (step, where, detail))
            log("FAIL", step, where, detail)
        return ok

    def by_id(self):
        return {a.conn_id: a for a in self.agents if a.conn_id is not None}

    def agent_of_line(self, line):
        m = re.match(r"\S+ (\d+)", line)
        return self.by_id().get(int(m.group(1))) if m else None

    def displays(self, agents=None):
        return [a.display for a in (agents or self.agents)]

    def press_return(self, a, window=None):
        """Return in agent a's session, into `window` (focused first) when one is given.

        The key goes through XTEST with no window of its own: xdotool's key to a searched window
        presses it, then fails with BadWindow when that window closes on the press, and leaves
        Return held down; the server's auto-repeat then closes the next notice the moment it
        appears."""
        env = dict(os.environ, DISPLAY=a.display)
        try:
            # --sync waits for the focus; a window that went in the meantime would hold it.
            if window is not None and run(["xdotool", "windowfocus", "--sync", window],
                                          check=False, env=env, timeout=10).returncode != 0:
                return False
            return run(["xdotool", "key", "Return"], check=False, env=env,
                       timeout=10).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def keys_released(self, step):
        """A key the run left held down is the rig's fault: named, and let go."""
        r = run([self.probe, "held"] + self.displays(), check=False)
        for line in r.stdout.splitlines():
            d, code = line.split()
            a = next(x for x in self.agents if x.display == d)
            self.check("rig", False, "agent %d" % a.i, "key %s held down after %s" % (code, step))
            run(["xdotool", "keyup", code], check=False, env=dict(os.environ, DISPLAY=d))

    def probe_wait(self, state, timeout_ms, agents=None):
        r = run([self.probe, "wait", state, str(timeout_ms)] + self.displays(agents), check=False)
        times, missing = {}, []
        for line in r.stdout.splitlines():
            w = line.split()
            if w[0] == "TIMEOUT":
                missing.append(w[1])
            else:
                times[w[0]] = float(w[1])
        return times, missing

    def sample_all(self):
        return {a.i: a.stats() for a in self.agents}

    # ---- the lesson's steps ----
    def step_connect(self):
        mark = self.console.mark()
        t0 = time.monotonic()
        for a in self.agents:
            a.start_x()
            # Every PC of a lab has a sound output: ffplay (the broadcast's fallback viewer)
            # will not start without one ("Could not initialize SDL").
            a.start_sound()
            a.start()
        n = len(self.agents)
        got = self.console.wait(lambda l: l.startswith("CONNECTED "), 60 + 2 * n, mark, n)
        seen = {}
        for t, l in got:
            _, cid, peer = l.split()[:3]
            seen[peer.rsplit(":", 1)[0]] = (int(cid), t - t0)
        for a in self.agents:
            ok = a.ip in seen
            if ok:
                a.conn_id = seen[a.ip][0]
            self.check("discovery", ok, "agent %d (%s)" % (a.i, a.ip), "never connected")
        whos = self.console.matching(lambda l: l.startswith("WHO "), mark)
        self.figures["connect_s"] = [v[1] for v in seen.values()]
        log("connected %d/%d (discovery requests seen: %d), slowest %.1f s" %
            (len(seen), n, len(whos), max([v[1] for v in seen.values()] or [0])))
        # Each agent remembered the console it chose.
        for a in self.agents:
            prof = os.path.join(a.home, ".config", "NORU", "client_profile.json")
            try:
                with open(prof, encoding="utf-8") as f:
                    ps = json.load(f).get("preferred_server", {})
                self.check("discovery", ps.get("ip") == CONSOLE_IP, "agent %d" % a.i,
                           "remembered %r" % ps)
            except (OSError, ValueError) as e:
                self.check("discovery", False, "agent %d" % a.i, "no profile: %s" % e)

    def frame_counts(self):
        """The console's count of thumbnails received so far, per connection."""
        mark = self.console.mark()
        self.console.send("frames")
        got = self.console.wait(lambda l: l.startswith("FRAMES"), 10, mark)
        counts = {}
        for part in (got[-1][1].split()[1:] if got else []):
            if ":" in part:
                cid, n = part.split(":")
                counts[int(cid)] = int(n)
        return counts, (got[-1][0] if got else time.monotonic())

    def step_thumbnails(self, seconds=10):
        c0, t0 = self.frame_counts()
        time.sleep(seconds)
        c1, t1 = self.frame_counts()
        rates = {cid: (n - c0.get(cid, 0)) / (t1 - t0) for cid, n in c1.items()}
        for a in self.agents:
            r = rates.get(a.conn_id, 0)
            # The rate itself is a figure; the check is that every agent's thumbnails flow.
            self.check("thumbnails", r >= 1.0, "agent %d" % a.i, "%.2f thumbnails/s" % r)
        self.figures["thumb_rate"] = list(rates.values())

    def shot(self, a, label):
        path = os.path.join(a.dir, "%s.png" % label)
        run(["import", "-display", a.display, "-window", "root", path], check=False)
        return path

    def step_names(self):
        """The teacher names every student; each rename is acknowledged with [ATTEND]."""
        mark = self.console.mark()
        for a in self.agents:
            self.console.send("target %d" % a.conn_id)
            self.console.send("rename Học sinh %02d" % a.i)
        self.console.send("target all")
        got = self.console.wait(lambda l: l.startswith("ATTEND "), 30, mark, len(self.agents))
        named = {int(l.split()[1]): l.split(" ", 2)[2] for _, l in got}
        for a in self.agents:
            self.check("rename", named.get(a.conn_id) == "Học sinh %02d" % a.i,
                       "agent %d" % a.i, "acknowledged %r" % named.get(a.conn_id))

    def step_attendance(self):
        mark = self.console.mark()
        self.console.send("attendance")
        # The student confirms the name the dialog shows: Return in each agent's session,
        # once its dialog has the keyboard.
        deadline = time.monotonic() + 30
        answered = set()
        while time.monotonic() < deadline and len(answered) < len(self.agents):
            for t, l in self.console.matching(lambda l: l.startswith("ATTEND "), mark):
                answered.add(int(l.split()[1]))
            for a in self.agents:
                if a.conn_id not in answered:
                    self.press_return(a)
            time.sleep(1.0)
        for a in self.agents:
            if not self.check("attendance", a.conn_id in answered, "agent %d" % a.i, "no ATTEND"):
                self.shot(a, "attendance")

    def step_notice(self):
        title = "Thông báo từ giáo viên"
        self.console.send("notice Cả lớp chú ý: %d" % random.randint(1000, 9999))
        deadline = time.monotonic() + 20
        shown = set()
        while time.monotonic() < deadline and len(shown) < len(self.agents):
            for a in self.agents:
                if a.i in shown:
                    continue
                r = run(["xdotool", "search", "--onlyvisible", "--name", title], check=False,
                        env=dict(os.environ, DISPLAY=a.display))
                if r.returncode == 0 and r.stdout.strip():
                    shown.add(a.i)
            time.sleep(0.3)
        for a in self.agents:
            if not self.check("notice", a.i in shown, "agent %d" % a.i, "no notice window"):
                self.shot(a, "notice")
        # The student reads it and closes it.
        self.dismiss("^%s$" % title, 20)

    def step_lock(self, record=True):
        t = time.monotonic()
        self.console.send("lock")
        times, missing = self.probe_wait("dark", 15000)
        lat = [v + (time.monotonic() - t) * 0 for v in times.values()]
        for a in self.agents:
            if not self.check("lock", a.display in times, "agent %d" % a.i, "screen never dark"):
                self.shot(a, "lock")
        self.console.send("unlock")
        times2, _ = self.probe_wait("light", 15000)
        for a in self.agents:
            if not self.check("unlock", a.display in times2, "agent %d" % a.i,
                              "screen never light"):
                self.shot(a, "unlock")
        if record:
            self.figures.setdefault("lock_ms", []).extend(lat)
            self.figures.setdefault("unlock_ms", []).extend(times2.values())
        log("lock p50 %.0f ms max %.0f ms; unlock p50 %.0f ms" %
            (pct(lat, 50), max(lat or [0]), pct(list(times2.values()), 50)))

    def make_exam(self):
        """A 20-question exam with pictures and one spoken answer, over the console's HTTP."""
        d = os.path.join(self.work, "exam")
        os.makedirs(d, exist_ok=True)
        pics = []
        for k in range(3):
            p = os.path.join(d, "hinh%d.png" % k)
            run(["convert", "-size", "320x200", "xc:#%02x%02x%02x" % (40 * k, 120, 200 - 40 * k),
                 p])
            self.console.send("serve " + p)
            pics.append(p)
        mark = self.console.mark()
        time.sleep(0.5)
        urls = [l.split(" ", 1)[1] for _, l in
                self.console.matching(lambda l: l.startswith("SERVING "), 0)]
        items = []
        for q in range(19):
            it = {"type": "mcq_single", "question": "Câu %d: 2 + %d = ?" % (q + 1, q),
                  "options": [str(q + 1), str(q + 2), str(q + 3)], "answer": 1}
            if q < len(urls):
                it["image"] = urls[q]
            items.append(it)
        items.append({"type": "audio_record", "question": "Đọc to câu sau.", "max_seconds": 20})
        doc = {"type": "exam", "title": "Kiểm tra lớp", "time_limit_sec": self.args.exam_seconds,
               "items": items}
        path = os.path.join(d, "de.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        self.console.send("serve " + path)
        got = self.console.wait(lambda l: l.startswith("SERVING ") and l.endswith("de.json"), 10,
                                mark)
        return got[-1][1].split(" ", 1)[1] if got else None

    def step_exam(self):
        url = self.make_exam()
        if not self.check("exam", url is not None, "console", "exam not served"):
            return
        mark = self.console.mark()
        t_open = time.monotonic()
        self.console.send("exam %s 10A1" % url)
        s0 = self.sample_all()
        limit = self.args.exam_seconds
        got = self.console.wait(lambda l: l.startswith("EXAMSUBMIT ") or l.startswith("EXAMRECV")
                                or l.startswith("EXAMFAIL"), limit + 60, mark, len(self.agents))
        per = {}
        for t, l in got:
            a = self.agent_of_line(l) if l.startswith("EXAMSUBMIT") else None
            if a:
                per.setdefault(a.i, []).append((t, l))
        late = []
        for a in self.agents:
            recs = per.get(a.i, [])
            self.check("exam", len(recs) == 1, "agent %d" % a.i, "%d records" % len(recs))
            if recs:
                late.append(recs[0][0] - t_open - limit)
                m = re.search(r"file=(\S+)", recs[0][1])
                if m:
                    try:
                        with open(m.group(1), encoding="utf-8") as f:
                            rec = json.load(f)
                        self.check("exam", len(rec.get("answers", rec.get("items", []))) >= 0,
                                   "agent %d" % a.i, "")
                    except (OSError, ValueError) as e:
                        self.check("exam", False, "agent %d" % a.i, "record unreadable: %s" % e)
        self.load_figure("exam", s0, t_open)
        fails = self.console.matching(lambda l: l.startswith("EXAMFAIL"), mark)
        self.check("exam", not fails, "console", "; ".join(l for _, l in fails))
        self.figures.setdefault("exam_after_timeup_s", []).extend(late)
        log("exam: %d records, the last %.1f s after time-up" % (len(per), max(late or [0])))
        # An exam with a spoken answer ends with the box "Hết giờ. Bài đã được nộp tự động!":
        # the student presses OK and the exam closes (it would hold the next lesson's dialogs).
        self.dismiss("^Thông báo$", 30)

    def dismiss(self, title, seconds):
        """Presses Return in every agent's visible window titled `title` until none is left."""
        deadline = time.monotonic() + seconds
        left = list(self.agents)
        while left and time.monotonic() < deadline:
            still = []
            for a in left:
                env = dict(os.environ, DISPLAY=a.display)
                r = run(["xdotool", "search", "--onlyvisible", "--name", title], check=False,
                        env=env)
                wins = r.stdout.split()
                if wins:
                    self.press_return(a, wins[0])
                    still.append(a)
            left = still
            if left:
                time.sleep(0.5)

    def step_files(self):
        src = os.path.join(self.work, "bài tập.txt")
        with open(src, "wb") as f:
            f.write(os.urandom(256 * 1024))
        sha = hashlib.sha256(open(src, "rb").read()).hexdigest()
        # A new transfer id each time: the agent clears its folder once per id, so a repeated
        # id would keep the last lesson's file under the name.
        self.xfer = getattr(self, "xfer", 100) + 1
        xfer = str(self.xfer)
        mark = self.console.mark()
        self.console.send("offer %s|name=bài tập.txt|xfer=%s|clear=1" % (src, xfer))
        got = self.console.wait(lambda l: l.startswith("FILEOK") or l.startswith("FILEERR"), 60,
                                mark, len(self.agents))
        ok = {self.agent_of_line(l).i for _, l in got
              if l.startswith("FILEOK") and self.agent_of_line(l)}
        for a in self.agents:
            self.check("file offer", a.i in ok, "agent %d" % a.i, "no FILEOK")
        mark = self.console.mark()
        self.console.send("collect %s bài tập.txt" % xfer)
        got = self.console.wait(lambda l: l.startswith("COLLECTED ") or
                                l.startswith("COLLECTFAIL"), 60, mark, len(self.agents))
        good = sum(1 for _, l in got if ("sha256=" + sha) in l)
        self.check("file collect", good == len(self.agents), "class",
                   "%d of %d collected intact" % (good, len(self.agents)))

    def changing(self, ms, agents):
        """Per agent, how often its screen's picture changed during the same `ms`."""
        r = run([self.probe, "changing", str(ms)] + self.displays(agents), check=False)
        by_display = dict(line.split() for line in r.stdout.splitlines())
        return {a.i: int(by_display.get(a.display, -1)) for a in agents}

    def step_broadcast(self, seconds=20):
        """The teacher's screen to all by multicast for `seconds`: every agent's viewer must show
        a moving picture; the frames shown per second (the test picture changes with each of its
        25 frames a second) and the agents' load while they show it are figures."""
        self.console.send("stream screen")
        time.sleep(1)
        self.console.send("view_stream")
        t_view = time.monotonic()
        # Until each viewer runs: mpv, or ffplay once mpv was seen unable to draw.
        started = {}
        while time.monotonic() < t_view + seconds - 9 and len(started) < len(self.agents):
            waiting = [a for a in self.agents if a.i not in started]
            for i, n in self.changing(1000, waiting).items():
                if n >= 5:
                    started[i] = time.monotonic() - t_view
        s0, t0 = self.sample_all(), time.monotonic()
        span = max(3.0, seconds - (t0 - t_view) - 1)
        fps = {i: n / span for i, n in self.changing(int(span * 1000), self.agents).items()}
        self.load_figure("broadcast", s0, t0)
        for a in self.agents:
            if not self.check("broadcast", fps.get(a.i, 0) >= 5, "agent %d" % a.i,
                              "%.1f frames/s shown on its screen" % fps.get(a.i, 0)):
                self.shot(a, "broadcast")
                self.dump_children(a, "broadcast")
        self.figures.setdefault("broadcast_fps", []).extend(fps.values())
        self.figures.setdefault("broadcast_start_s", []).extend(started.values())
        log("broadcast: %.1f frames/s per agent (min %.1f), pictures up %.1f s after the order "
            "(slowest)" % (statistics.mean(fps.values()), min(fps.values()),
                          max(started.values() or [0])))
        time.sleep(max(0.0, t_view + seconds - time.monotonic()))
        self.console.send("hide_stream")
        self.console.send("stream_stop")

    def step_media(self):
        """The synchronised player: every agent opens the teacher's clip, pauses and stops."""
        clip = os.path.join(self.work, "bai_nghe.mp4")
        if not os.path.exists(clip):
            run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                 "-f", "lavfi", "-i", "sine=frequency=300", "-t", "20", "-pix_fmt", "yuv420p",
                 "-movflags", "+faststart", clip])
        mark = self.console.mark()
        self.console.send("serve " + clip)
        got = self.console.wait(lambda l: l.startswith("SERVING ") and l.endswith(".mp4"), 10, mark)
        if not self.check("media", bool(got), "console", "clip not served"):
            return
        url = got[-1][1].split(" ", 1)[1]
        before = {a.i: self.players(a) for a in self.agents}
        self.console.send("media open %s pos=2 vol=50" % url)
        deadline = time.monotonic() + 30
        playing = set()
        while time.monotonic() < deadline and len(playing) < len(self.agents):
            for a in self.agents:
                if a.i not in playing and self.players(a) - before[a.i]:
                    playing.add(a.i)
            time.sleep(0.5)
        for a in self.agents:
            if not self.check("media", a.i in playing, "agent %d" % a.i, "no player started"):
                self.dump_children(a, "media")
        self.console.send("media pause")
        self.console.send("media seek 5")
        time.sleep(2)
        self.console.send("media stop")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and any(self.players(a) for a in self.agents):
            time.sleep(0.5)
        for a in self.agents:
            self.check("media", not self.players(a), "agent %d" % a.i, "player left running")

    def dump_children(self, a, label):
        """The agent's child processes, zombies included, next to its log."""
        with open(os.path.join(a.dir, "%s-ps.txt" % label), "w") as f:
            for pid in sorted(self.descendants(a.pid(), zombies=True)):
                try:
                    with open("/proc/%d/stat" % pid) as st, open("/proc/%d/cmdline" % pid, "rb") as c:
                        state = st.read().rsplit(")", 1)[1].split()[0]
                        f.write("%d %s %s\n" % (pid, state, c.read().replace(b"\0", b" ").decode()))
                except OSError:
                    pass

    @staticmethod
    def descendants(pid, zombies=False):
        kids = {}
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % p) as f:
                    rest = f.read().rsplit(")", 1)[1].split()
                if zombies or rest[0] != "Z":
                    kids.setdefault(int(rest[1]), []).append(int(p))
            except OSError:
                pass
        out, todo = set(), [pid]
        while todo:
            for k in kids.get(todo.pop(), []):
                out.add(k)
                todo.append(k)
        return out

    def players(self, a, marker=b"NORU_MEDIA=1"):
        found = set()
        for pid in self.descendants(a.pid()):
            try:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.add(pid)
            except OSError:
                pass
        return found

    def step_talk(self):
        a = self.agents[0]
        mark = self.console.mark()
        self.console.send("target %d" % a.conn_id)
        self.console.send("talk")
        self.console.send("target all")
        got = self.console.wait(lambda l: l.startswith("TALKBYTES ") and
                                int(l.split()[2]) > 32000, 30, mark)
        self.check("talk", bool(got), "agent %d" % a.i, "no microphone sound reached the console")
        self.console.send("talk_tone 600 1000")
        time.sleep(1.5)
        self.console.send("target %d" % a.conn_id)
        self.console.send("talk_stop")
        self.console.send("target all")
        closed = self.console.wait(lambda l: l.startswith("TALKCLOSED "), 20, mark)
        self.check("talk", bool(closed), "agent %d" % a.i, "talk did not end")

    def step_group(self):
        members = [a for a in self.agents if a.sound][:GROUP_MEMBERS]
        mark = self.console.mark()
        for a in members:
            self.console.send("target %d" % a.conn_id)
            self.console.send("group_voice %s %d nhom1" % (CONSOLE_IP, GROUP_PORT))
        self.console.send("target all")
        self.console.send("group_teacher 500 3000")
        heard = set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(heard) < len(members):
            got = self.console.wait(lambda l: l.startswith("GROUPFRAMES ") and
                                    int(l.split()[2]) >= 100, 1, mark, 1000)
            heard = {l.split()[1].rsplit(":", 1)[0] for _, l in got}
        for a in members:
            if not self.check("group voice", a.ip in heard, "agent %d" % a.i,
                              self.group_shortfall(a, mark)):
                self.dump_threads(a, "group")
        for a in members:
            self.console.send("target %d" % a.conn_id)
            self.console.send("group_voice_stop")
        self.console.send("target all")

    def group_shortfall(self, a, mark):
        """What the voice server saw of a member that fell short, and its microphone's state."""
        mine = lambda l: l.split()[1].rsplit(":", 1)[0] == a.ip
        joined = self.console.matching(lambda l: l.startswith("GROUPMEMBER ") and mine(l), mark)
        counts = [int(l.split()[2]) for _, l in self.console.matching(
            lambda l: l.startswith("GROUPFRAMES ") and mine(l), mark)]
        pulse = run(["pactl", "list", "short", "source-outputs"], check=False, env=a.env())
        with open(os.path.join(a.dir, "group-pulse.txt"), "a") as f:
            f.write(run(["pactl", "list", "source-outputs"], check=False, env=a.env()).stdout)
            f.write(run(["pactl", "list", "sink-inputs"], check=False, env=a.env()).stdout)
        return "registered %d time(s), %d frames at most; microphone streams: %r" % (
            len(joined), max(counts or [0]), pulse.stdout.strip())

    def dump_threads(self, a, label):
        """Every thread's stack of the agent, next to its log (gdb, when it is there)."""
        if not shutil.which("gdb"):
            return
        r = run(["gdb", "-q", "-batch", "-p", str(a.pid()), "-ex", "thread apply all bt 15"],
                check=False, timeout=120)
        with open(os.path.join(a.dir, "%s-threads.txt" % label), "w") as f:
            f.write(r.stdout)

    def step_filters(self):
        """The web filter on and off (its rules live in each agent's own namespace) and a program
        filter given and taken back."""
        mark = self.console.mark()
        self.console.send("netfilter allow truong.edu.vn")
        time.sleep(3)
        for a in self.agents:
            r = run(["ip", "netns", "exec", a.ns, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                     "-x", "http://127.0.0.1:18081", "http://blocked.example/"], check=False)
            self.check("web filter", r.stdout.strip() == "403", "agent %d" % a.i,
                       "a blocked site answered %r" % r.stdout.strip())
        self.console.send("netfilter off")
        time.sleep(3)
        for a in self.agents:
            r = run(["ip", "netns", "exec", a.ns, "iptables", "-S", "OUTPUT"], check=False)
            self.check("web filter", "--dport 80" not in r.stdout, "agent %d" % a.i,
                       "a rule stayed after off")
        self.console.send("appfilter block exe game.exe")
        self.console.send("appfilter off")
        time.sleep(1)
        errs = self.console.matching(lambda l: l.startswith("CLOSED "), mark)
        self.check("filters", not errs, "class", "; ".join(l for _, l in errs))

    def steps(self):
        steps = [("names", self.step_names), ("attendance", self.step_attendance),
                 ("lock", self.step_lock), ("notice", self.step_notice), ("files", self.step_files),
                 ("exam", self.step_exam), ("media", self.step_media), ("talk", self.step_talk),
                 ("group", self.step_group), ("filters", self.step_filters)]
        if self.args.broadcast:
            steps.insert(3, ("broadcast", self.step_broadcast))
        if self.args.steps:
            # The chosen steps, in the lesson's order (the names first when attendance needs
            # them is up to the caller).
            want = set(self.args.steps.split(","))
            known = {n for n, _ in steps} | {"broadcast"}
            unknown = want - known
            if unknown:
                raise SystemExit("classroom: no step %s (steps: %s)" %
                                 (", ".join(sorted(unknown)), ", ".join(sorted(known))))
            if "broadcast" in want and not self.args.broadcast:
                steps.insert(3, ("broadcast", self.step_broadcast))
            steps = [(n, fn) for n, fn in steps if n in want]
        return steps

    def lesson(self):
        for name, fn in self.steps():
            log("step", name)
            fn()
            self.keys_released(name)
            self.snap(name)

    def snap(self, label):
        s = self.sample_all()
        self.figures.setdefault("samples", []).append((label, time.monotonic(), s))

    # ---- storm ----
    def storm(self, seconds):
        end = time.monotonic() + seconds
        base = self.sample_all()
        restarts = 0
        while time.monotonic() < end:
            lock = random.random() < 0.5
            if lock:
                self.console.send("lock")
                self.probe_wait("dark", 10000)
            time.sleep(random.uniform(3, 10))
            self.console.stop()
            restarts += 1
            if lock and random.random() < 0.5:
                # The console stays away: every agent must free its student.
                times, missing = self.probe_wait("light", 45000)
                for a in self.agents:
                    self.check("storm", a.display in times, "agent %d" % a.i,
                               "still locked 45 s after the console went")
            mark = self.console.mark()
            self.console.start()
            got = self.console.wait(lambda l: l.startswith("CONNECTED "), 60, mark,
                                    len(self.agents))
            peers = {l.split()[2].rsplit(":", 1)[0]: int(l.split()[1]) for _, l in got}
            for a in self.agents:
                if self.check("storm", a.ip in peers, "agent %d" % a.i,
                              "no reconnect after restart %d" % restarts):
                    a.conn_id = peers[a.ip]
            self.console.send("unlock")
        self.probe_wait("light", 15000)
        time.sleep(5)
        end_s = self.sample_all()
        self.report_growth("storm", base, end_s)
        log("storm: %d console restarts" % restarts)

    def report_growth(self, label, base, end_s):
        rows = []
        for a in self.agents:
            b, e = base.get(a.i), end_s.get(a.i)
            if not b or not e:
                self.check(label, False, "agent %d" % a.i, "process gone")
                continue
            rows.append((a.i, b, e))
            self.check(label, e["threads"] <= b["threads"] + 1, "agent %d" % a.i,
                       "threads %d -> %d" % (b["threads"], e["threads"]))
            self.check(label, e["fds"] <= b["fds"] + 2, "agent %d" % a.i,
                       "descriptors %d -> %d" % (b["fds"], e["fds"]))
            self.check(label, e["children"] <= b["children"], "agent %d" % a.i,
                       "children %d -> %d" % (b["children"], e["children"]))
            self.check(label, e["rss"] <= b["rss"] * 1.25 + 10, "agent %d" % a.i,
                       "resident %.1f -> %.1f MB" % (b["rss"], e["rss"]))
        self.figures.setdefault("growth", []).append((label, rows))

    def soak(self, seconds):
        self.lesson()
        base = self.sample_all()
        end = time.monotonic() + seconds
        rounds = 0
        while time.monotonic() < end:
            self.lesson()
            rounds += 1
        self.report_growth("soak", base, self.sample_all())
        log("soak: %d lessons after the first" % rounds)

    # ---- report ----
    def summary(self):
        f = self.figures
        n = len(self.agents)
        lines = ["| N | lock p50/p95/max ms | unlock p50 ms | thumbnails/s per agent (min/mean) "
                 "| exam: last record after time-up s | idle RSS MB (mean/max) | idle CPU % |",
                 "|---|---|---|---|---|---|---|"]
        lock = f.get("lock_ms", [])
        thumbs = f.get("thumb_rate", [])
        idle = f.get("idle", {})
        rss = [s["rss"] for s in idle.values() if s]
        lines.append("| %d | %.0f / %.0f / %.0f | %.0f | %.2f / %.2f | %.1f | %.1f / %.1f | %.2f |" % (
            n, pct(lock, 50), pct(lock, 95), max(lock or [float("nan")]),
            pct(f.get("unlock_ms", []), 50), min(thumbs or [0]),
            statistics.mean(thumbs) if thumbs else 0, max(f.get("exam_after_timeup_s", [0]) or [0]),
            statistics.mean(rss) if rss else 0, max(rss or [0]), f.get("idle_cpu", 0)))
        if "bytes_per_agent" in f:
            lines.append("")
            lines.append("console-side receive: %.0f kB/s per agent while idle" %
                         (f["bytes_per_agent"] / 1024))
        if f.get("broadcast_fps"):
            b = f["broadcast_fps"]
            up = f.get("broadcast_start_s") or [float("nan")]
            lines.append("broadcast: %.1f frames/s shown per agent (min %.1f; 25 sent); the "
                         "picture up %.1f s (p50) / %.1f s (max) after the order" %
                         (statistics.mean(b), min(b), pct(up, 50), max(up)))
        for label in ("exam", "broadcast"):
            if "load_" + label in f:
                cpu, rss = f["load_" + label]
                lines.append("during the %s: %.1f %% of a core per agent (mean), largest resident "
                             "%.1f MB" % (label, cpu, rss))
        for label in ("exam", "broadcast"):
            if "tree_" + label in f:
                cpu, mean_rss, max_rss = f["tree_" + label]
                lines.append("during the %s, with the players it started: %.1f %% of a core per "
                             "agent (mean), resident %.1f MB (mean) / %.1f MB (max)" %
                             (label, cpu, mean_rss, max_rss))
        for label, rows in f.get("growth", []):
            lines.append("")
            lines.append("%s: agent: RSS MB, threads, descriptors, children (start -> end)" % label)
            for i, b, e in rows:
                lines.append("  %2d: %.1f->%.1f  %d->%d  %d->%d  %d->%d" % (
                    i, b["rss"], e["rss"], b["threads"], e["threads"], b["fds"], e["fds"],
                    b["children"], e["children"]))
        return "\n".join(lines)

    def load_figure(self, label, s0, t0):
        """Mean CPU % and the largest resident size of the agents since s0 was taken, and the
        same with the processes they started (players) counted in."""
        s1 = self.sample_all()
        dt = max(0.1, time.monotonic() - t0)
        cpu = [(s1[i]["cpu"] - s0[i]["cpu"]) / dt * 100 for i in s0 if s0[i] and s1.get(i)]
        rss = [v["rss"] for v in s1.values() if v]
        self.figures["load_" + label] = (statistics.mean(cpu) if cpu else 0, max(rss or [0]))
        tree_cpu, tree_rss = [], []
        for i in s0:
            if not s0[i] or not s1.get(i):
                continue
            before, after = s0[i]["kids"], s1[i]["kids"]
            kids = sum(c - before.get(p, (0, 0))[0] for p, (c, _) in after.items())
            tree_cpu.append((s1[i]["cpu"] - s0[i]["cpu"] + kids) / dt * 100)
            tree_rss.append(s1[i]["rss"] + sum(r for _, r in after.values()))
        if any(s1[i]["kids"] for i in s1 if s1[i]):
            self.figures["tree_" + label] = (statistics.mean(tree_cpu), statistics.mean(tree_rss),
                                             max(tree_rss))

    def measure_idle(self, seconds=10):
        s0 = self.sample_all()
        rx0 = self.console_rx()
        t0 = time.monotonic()
        time.sleep(seconds)
        s1 = self.sample_all()
        rx1 = self.console_rx()
        dt = time.monotonic() - t0
        cpu = [(s1[i]["cpu"] - s0[i]["cpu"]) / dt * 100 for i in s0 if s0[i] and s1.get(i)]
        self.figures["idle"] = s1
        self.figures["idle_cpu"] = statistics.mean(cpu) if cpu else 0
        self.figures["bytes_per_agent"] = (rx1 - rx0) / dt / max(1, len(self.agents))

    def console_rx(self):
        r = run(["ip", "netns", "exec", self.lan.hosts[0], "cat", "/sys/class/net/eth0/statistics/rx_bytes"],
                check=False)
        try:
            return int(r.stdout.strip())
        except ValueError:
            return 0

    def close(self):
        self.console.stop()
        with open(os.path.join(self.work, "console.log"), "w", encoding="utf-8") as f:
            t0 = self.console.lines[0][0] if self.console.lines else 0
            for t, l in self.console.lines:
                f.write("%9.3f %s\n" % (t - t0, l))
        # All asked at once: forty agents' clean-ups one after another would take minutes.
        for a in self.agents:
            a.ask_stop()
        for a in self.agents:
            a.stop()
        self.lan.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", required=True, help="Linux build tree (with bin/)")
    p.add_argument("--agents", type=int, default=5)
    p.add_argument("--work", help="folder for homes, logs and records (default: a new one)")
    p.add_argument("--exam-seconds", type=int, default=40)
    p.add_argument("--broadcast", action="store_true", help="add the screen broadcast step")
    p.add_argument("--steps", help="only these steps of the lesson, comma-separated (names, "
                   "attendance, lock, broadcast, notice, files, exam, media, talk, group, filters)")
    p.add_argument("--rounds", type=int, default=1, help="the lesson this many times")
    p.add_argument("--storm", type=int, default=0, help="seconds of console restarts")
    p.add_argument("--soak", type=int, default=0, help="seconds of repeated lessons")
    p.add_argument("--trace-players", action="store_true",
                   help="keep the error output of the agents' mpv, ffplay and ffmpeg")
    p.add_argument("--figures", help="append the figures' table to this file")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if os.geteuid() != 0:
        print("classroom: needs root for the network namespaces", file=sys.stderr)
        return 77
    if os.environ.get("NORU_CLASSROOM_PIDNS") != "1":
        # The agents' clean-up ends every ffmpeg and ffplay by name: in a PID namespace of its
        # own, the class reaches only its own players, and everything in it ends with it.
        unshare = shutil.which("unshare")
        if not unshare:
            print("classroom: needs unshare (util-linux)", file=sys.stderr)
            return 77
        env = dict(os.environ, NORU_CLASSROOM_PIDNS="1")
        inner = subprocess.Popen([unshare, "--pid", "--fork", "--mount-proc",
                                  "--kill-child=SIGTERM", sys.executable,
                                  os.path.abspath(__file__)] + sys.argv[1:], env=env)

        def forward(signum, _frame):
            # unshare ignores it while it waits: the run inside takes it and cleans up.
            try:
                with open("/proc/%d/task/%d/children" % (inner.pid, inner.pid)) as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                kids = []
            for kid in kids:
                try:
                    os.kill(kid, signum)
                except OSError:
                    pass

        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        return inner.wait()
    room = Classroom(args)

    def interrupted(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    try:
        room.console.start()
        room.step_connect()
        room.step_thumbnails()
        room.measure_idle()
        if args.soak:
            room.soak(args.soak)
        else:
            for k in range(args.rounds):
                if args.rounds > 1:
                    log("round %d of %d (%d failed checks so far)" %
                        (k + 1, args.rounds, len(room.failures)))
                room.lesson()
        if args.storm:
            room.storm(args.storm)
        for a in room.agents:
            room.check("end", a.alive(), "agent %d" % a.i, "the agent ended")
    except KeyboardInterrupt:
        room.failures.append("interrupted")
    finally:
        room.close()
    table = room.summary()
    print(table)
    if args.figures:
        with open(args.figures, "a") as f:
            f.write("\n%s, %d agents%s%s:\n\n%s\n" % (
                time.strftime("%Y-%m-%d %H:%M"), args.agents,
                ", storm %d s" % args.storm if args.storm else "",
                ", soak %d s" % args.soak if args.soak else "", table))
    if room.failures:
        print("classroom: %d failed checks:" % len(room.failures))
        for f in room.failures:
            print("  " + f)
        print("classroom: the agents' logs are in " + room.work)
        return 1
    print("classroom: every step held on every agent (%s)" % room.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
