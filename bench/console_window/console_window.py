#!/usr/bin/python3
"""The console window's event loop under a class of agents sending thumbnails.

Starts `console_sim --gui` (needs DISPLAY, e.g. a private Xvfb), connects N stand-in agents
on loopback that send a handshake and a real JPEG thumbnail every 0.3 s, as agents do, and
measures how long a `gui ping` takes to come back from the window's event loop: first with
no agent (the baseline), then with the class connected.

    bench/console_window/console_window.py --build build/bench [--agents 30] [--seconds 20]
"""
import argparse
import io
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

try:
    from PIL import Image
except ImportError:  # python3-pil is in tools/packages.txt
    sys.exit("needs python3-pil")


def thumbnail(shade):
    # Each agent's frames a colour of their own, so that the window has new pictures to draw.
    img = Image.new("RGB", (320, 200), ((shade * 37) % 256, (shade * 91) % 256, 160))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=70)
    return buf.getvalue()


class Sim:
    def __init__(self, binary):
        self.p = subprocess.Popen([binary, "--bind", "127.0.0.1", "--control-port", "0",
                                   "--no-discovery", "--gui"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.wait("LISTEN ").split()[-1])

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cv.notify_all()

    def wait(self, prefix, timeout=20, start=0):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for i in range(start, len(self.lines)):
                    if self.lines[i][1].startswith(prefix):
                        return self.lines[i][1]
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError(prefix)
                self.cv.wait(left)

    def ping_ms(self, tag):
        with self.cv:
            start = len(self.lines)
        t0 = time.monotonic()
        self.p.stdin.write(f"gui ping {tag}\n")
        self.p.stdin.flush()
        self.wait(f"GUI pong {tag}", 10, start)
        return (time.monotonic() - t0) * 1000

    def stop(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
            self.p.wait(10)
        except Exception:
            self.p.kill()


def agent(port, n, stop):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"hs{n}\n[LOGIN]hs{n}\n[ATTEND]Học sinh {n}\n__remote_ports__|0|0\n".encode())
    frames = [thumbnail(n * 7 + k) for k in range(4)]
    k = 0
    while not stop.is_set():
        j = frames[k % len(frames)]
        s.sendall(b"[SCREEN]" + struct.pack(">I", len(j)) + j)
        k += 1
        stop.wait(0.3)
    s.close()


def measure(sim, seconds, label):
    delays = []
    end = time.monotonic() + seconds
    i = 0
    while time.monotonic() < end:
        delays.append(sim.ping_ms(f"{label.replace(' ', '_')}{i}"))
        i += 1
        time.sleep(0.1)
    delays.sort()
    p95 = delays[int(len(delays) * 0.95) - 1] if len(delays) >= 20 else max(delays)
    print(f"{label:>10}: event-loop delay median {statistics.median(delays):.1f} ms, "
          f"p95 {p95:.1f} ms, max {max(delays):.1f} ms over {len(delays)} pings")
    return p95


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--agents", type=int, default=30)
    ap.add_argument("--seconds", type=float, default=20)
    a = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs DISPLAY (source tools/test_env.sh; start_xvfb)")
    sim = Sim(os.path.join(a.build, "bin", "console_sim"))
    try:
        measure(sim, min(a.seconds, 5), "no agents")
        stop = threading.Event()
        threads = [threading.Thread(target=agent, args=(sim.port, n + 1, stop), daemon=True)
                   for n in range(a.agents)]
        for t in threads:
            t.start()
        sim.wait(f"ATTEND {a.agents} ")
        time.sleep(1)
        measure(sim, a.seconds, f"{a.agents} agents")
        stop.set()
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
