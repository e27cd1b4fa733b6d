#!/usr/bin/env python3
"""Measures the terminal pictures: CPU and bytes per displayed second, pictures per second.

Each run plays the show in a pseudo-terminal of the given size (TERM=xterm-256color,
COLORTERM=truecolor), from --start-at the scene to the next scene, paced as a person sees it.
The program's CPU (user + system, all threads) and the bytes it wrote to the terminal are taken
when the status line first names the scene and when it first names the next one. Every
combination runs --runs times (in parallel, --jobs at a time); the table gives medians.
Usage: scripts/bench-terminal.py [--build build/release] [--scenes 3,8,16]
       [--sizes 80x25,200x60] [--modes symbols,kitty] [--runs 3] [--jobs 6]
"""
import argparse
import concurrent.futures
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(build, scene, cols, rows, mode, keys):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(TERM="xterm-256color", COLORTERM="truecolor")
    work = tempfile.mkdtemp(prefix="nl_bench_term_")
    shutil.copy(os.path.join(build, "neonlago.dat"), work)
    cmd = [os.path.abspath(os.path.join(build, "neonlagoon")), "--keys", keys, "--time-of-day", "12:00:00",
           "--start-at", f"S{scene}", "--terminal-graphics", mode]

    def controlling():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    p = subprocess.Popen(cmd, cwd=work, stdin=slave, stdout=slave, stderr=slave, env=env, preexec_fn=controlling)
    os.close(slave)
    start_mark = f"\x1b[2KS{scene}  ".encode()
    end_mark = f"\x1b[2KS{scene + 1}  ".encode()
    tail = b""  # the end of what came before, for marks split across reads
    total = frames = 0
    t0 = c0 = b0 = f0 = None
    result = None
    deadline = time.monotonic() + 600
    try:
        while time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if not r:
                if p.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 1 << 20)
            except OSError:
                break
            if not chunk:
                break
            total += len(chunk)
            seen = tail + chunk
            frames += seen.count(b"\x1b[?2026l") - tail.count(b"\x1b[?2026l")
            tail = seen[-64:]
            now = time.monotonic()
            if t0 is None and start_mark in seen:
                t0, c0, b0, f0 = now, cpu_seconds(p.pid), total, frames
            elif t0 is not None and end_mark in seen:
                wall = now - t0
                result = dict(wall=wall, cpu=(cpu_seconds(p.pid) - c0) / wall, bytes=(total - b0) / wall,
                              pictures=(frames - f0) / wall)
                break
    finally:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        os.close(master)
        shutil.rmtree(work, ignore_errors=True)
    if result is None:
        raise RuntimeError(f"S{scene} {cols}x{rows} {mode}: the scene was not seen to end")
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--scenes", default="3,8,16")
    ap.add_argument("--sizes", default="80x25,200x60")
    ap.add_argument("--modes", default="symbols,kitty")
    ap.add_argument("--keys", default="1 1", help="the setup's answers (default: Slow, colour)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=6)
    a = ap.parse_args()
    combos = [(int(s), *map(int, z.split("x")), m)
              for m in a.modes.split(",") for z in a.sizes.split(",") for s in a.scenes.split(",")]
    results = {c: [] for c in combos}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        futures = {ex.submit(run, a.build, s, w, h, m, a.keys): (s, w, h, m)
                   for (s, w, h, m) in combos for _ in range(a.runs)}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]].append(f.result())
    print("| mode | cells | scene | CPU-s per displayed s | MB per displayed s | pictures per s |")
    print("| --- | --- | --- | --- | --- | --- |")
    for (s, w, h, m) in combos:
        rs = results[(s, w, h, m)]
        med = lambda k: statistics.median(r[k] for r in rs)
        print(f"| {m} | {w}x{h} | S{s} | {med('cpu'):.3f} | {med('bytes') / 1e6:.2f} | {med('pictures'):.1f} |")


if __name__ == "__main__":
    sys.exit(main())
