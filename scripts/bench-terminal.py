#!/usr/bin/env python3
"""Measures the terminal pictures: CPU and bytes per displayed second, pictures per second.

Each run plays the show in a pseudo-terminal of the given size, from --start-at the scene to the
next scene, paced as a person sees it. The pseudo-terminal plays a terminal (its TERM, the
pixel size of its cells, and, where it has them, its answers to the program's queries at start):

  symbols      a truecolour terminal (COLORTERM=truecolor), mosaics asked for
  symbols-256  a 256-colour terminal (TERM=screen-256color, as in tmux), mosaics asked for
  kitty        kitty (its answers, cells of 9x20 pixels), kitty images asked for
  sixels       xterm as a VT340 with 256 colour registers (its answers, cells of 6x13), sixels asked for
  auto-kitty   kitty's answers under TERM=xterm-256color: what auto finds by asking
  auto-sixels  xterm's VT340 answers under TERM=xterm: what auto finds by asking

The program's CPU (user + system, all threads) and the bytes it wrote to the terminal are taken
when the status line first names the scene and when it first names the next one. "changes"
is the number of times the show's picture changed in the scene (from a headless run's frame
hashes), "pictures" the pictures that were drawn then: where the two are equal, every change
reached the terminal (a VESA fade: S9, S14). Every combination runs --runs times (in parallel,
--jobs at a time); the table gives medians.
Usage: scripts/bench-terminal.py [--build build/release] [--scenes 8,9,10,14,15]
       [--sizes 120x40,200x60] [--modes symbols,symbols-256,kitty,sixels,auto-kitty,auto-sixels]
       [--runs 3] [--jobs 6]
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

KITTY_ANSWER = b"\x1b_Gi=31;OK\x1b\\\x1b[6;20;9t\x1b[?62;c"
XTERM_ANSWER = b"\x1b[?2;0;1000;1000S\x1b[?1;0;256S\x1b[?63;1;2;4;6;9;15;16;22;28c"

# mode: (environment, --terminal-graphics, answer, cell pixels)
MODES = {
    "symbols": ({"TERM": "xterm-256color", "COLORTERM": "truecolor"}, "symbols", None, (0, 0)),
    "symbols-256": ({"TERM": "screen-256color"}, "symbols", None, (0, 0)),
    "kitty": ({"TERM": "xterm-kitty"}, "kitty", KITTY_ANSWER, (9, 20)),
    "sixels": ({"TERM": "xterm"}, "sixels", XTERM_ANSWER, (6, 13)),
    "auto-kitty": ({"TERM": "xterm-256color"}, "auto", KITTY_ANSWER, (9, 20)),
    "auto-sixels": ({"TERM": "xterm"}, "auto", XTERM_ANSWER, (6, 13)),
}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


FORMS = ((b"\x1b_Ga=T,", "kitty"), (b"\x1bP0;1;0q", "sixels"), (b"\x1b]1337;File=", "iterm"))


def show_changes(build, keys, scenes):
    """How often the show's picture changes in each scene (headless, the same keys)."""
    work = tempfile.mkdtemp(prefix="nl_bench_term_")
    try:
        shutil.copy(os.path.join(build, "neonlago.dat"), work)
        subprocess.run([os.path.abspath(os.path.join(build, "neonlagoon")), "--headless", "--keys", keys,
                        "--time-of-day", "12:00:00", "--frame-hashes", "hashes.txt", "--trace", "trace.txt",
                        "--trace-events", "scene"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        starts = []
        with open(os.path.join(work, "trace.txt")) as f:
            for line in f:
                t, ev, name = line.split()[:3]
                if ev == "scene":
                    starts.append((int(t) * 1000000, int(name[1:])))
        changes = {}
        prev = None
        with open(os.path.join(work, "hashes.txt")) as f:
            for line in f:
                _, t, _, _, h = line.split()
                scene = max((s for st, s in starts if st <= int(t)), default=0)
                if h != prev:
                    changes[scene] = changes.get(scene, 0) + 1
                prev = h
        return {s: changes.get(s, 0) for s in scenes}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(build, scene, cols, rows, mode, keys):
    env_extra, graphics, answer, (cw, ch) = MODES[mode]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, cols * cw, rows * ch))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TERM_PROGRAM")}
    env.update(env_extra)
    work = tempfile.mkdtemp(prefix="nl_bench_term_")
    shutil.copy(os.path.join(build, "neonlago.dat"), work)
    cmd = [os.path.abspath(os.path.join(build, "neonlagoon")), "--keys", keys, "--time-of-day", "12:00:00",
           "--start-at", f"S{scene}", "--terminal-graphics", graphics]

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
    answered = answer is None
    head = b""  # the start of the output, where the queries are
    form = None
    result = None
    deadline = time.monotonic() + 900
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
            if not answered:
                head += chunk
                if b"\x1b[c" in head:
                    os.write(master, answer)
                    answered = True
            total += len(chunk)
            seen = tail + chunk
            frames += seen.count(b"\x1b[?2026l") - tail.count(b"\x1b[?2026l")
            if t0 is not None and form is None:
                form = next((name for mark, name in FORMS if mark in seen), None)
            tail = seen[-64:]
            now = time.monotonic()
            if t0 is None and start_mark in seen:
                t0, c0, b0, f0 = now, cpu_seconds(p.pid), total, frames
            elif t0 is not None and end_mark in seen:
                wall = now - t0
                result = dict(wall=wall, cpu=(cpu_seconds(p.pid) - c0) / wall, bytes=(total - b0) / wall,
                              rate=(frames - f0) / wall, pictures=frames - f0, form=form or "mosaic")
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
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--scenes", default="8,9,10,14,15")
    ap.add_argument("--sizes", default="120x40,200x60")
    ap.add_argument("--modes", default="symbols,symbols-256,kitty,sixels,auto-kitty,auto-sixels")
    ap.add_argument("--keys", default="1 1", help="the setup's answers (default: Slow, colour)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=6)
    a = ap.parse_args()
    for m in a.modes.split(","):
        if m not in MODES:
            ap.error(f"unknown mode {m}: one of {', '.join(MODES)}")
    scenes = [int(s) for s in a.scenes.split(",")]
    changes = show_changes(a.build, a.keys, scenes)
    combos = [(s, *map(int, z.split("x")), m)
              for m in a.modes.split(",") for z in a.sizes.split(",") for s in scenes]
    results = {c: [] for c in combos}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        futures = {ex.submit(run, a.build, s, w, h, m, a.keys): (s, w, h, m)
                   for (s, w, h, m) in combos for _ in range(a.runs)}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]].append(f.result())
    print("| mode | drawn as | cells | scene | CPU-s per displayed s | MB per displayed s | pictures per s "
          "| pictures / changes |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for (s, w, h, m) in combos:
        rs = results[(s, w, h, m)]
        med = lambda k: statistics.median(r[k] for r in rs)
        forms = ",".join(sorted({r["form"] for r in rs}))
        print(f"| {m} | {forms} | {w}x{h} | S{s} | {med('cpu'):.3f} | {med('bytes') / 1e6:.2f} | {med('rate'):.1f} "
              f"| {med('pictures'):.0f} / {changes[s]} |")


if __name__ == "__main__":
    sys.exit(main())
