#!/usr/bin/env python3
"""Plays the show in real terminal emulators under Xvfb and counts the pictures that reach them.

Each run starts a terminal on an Xvfb display of its own (Debian's xterm as a VT340 with 256
colour registers, which speaks sixels; xterm with truecolour mosaics; kitty, in software
OpenGL), plays `--start-at S8` (the scene given) to the end of the show in it with
`--terminal-graphics auto` (so what the program finds by asking is measured too), and meanwhile

- records the byte stream through a relay on a pseudo-terminal of its own (the program's bytes
  pass on to the terminal as they come, whole pieces at once): when each scene starts (the
  status line), how many pictures and bytes went out, and the program's CPU;
- grabs the picture area of the terminal's window (the status line left out) 60 times a second
  with ffmpeg's x11grab (--fps) and counts the grabs that differ from the one before: the
  screen changes, i.e. the pictures that reached the screen (at most one a grab: two pictures
  between two grabs count once).

The table gives, per terminal and scene, medians over --runs: screen changes a second, pictures
sent a second, MB and the program's CPU-s per displayed second, and the screen changes and
pictures sent in the scene against the show's own changes there (from a headless run's frame
hashes): for the fades (S9, S14), whether every step got through. Terminals that cannot be
started are named. No person is needed; xterm, kitty, xvfb, x11-utils, ffmpeg (and imagemagick
for the screenshots of --keep) come from Debian and are installed where missing
(scripts/apt-install.sh).
Usage: scripts/bench-real-terminals.py [--build build/release] [--terminals xterm-sixels,kitty,xterm-truecolour]
       [--sizes 120x40,200x60] [--start S8] [--runs 3] [--jobs 3] [--fps 60] [--keep DIR [--shots 12,40]]
"""
import argparse
import concurrent.futures
import fcntl
import importlib.util
import json
import os
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TERMINALS = {
    "xterm-sixels": {
        "argv": lambda c, r: ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                              "XTerm*numColorRegisters: 256", "-geometry", f"{c}x{r}", "-e"],
        "env": {},
    },
    "xterm-truecolour": {
        "argv": lambda c, r: ["xterm", "-xrm", "XTerm*directColor: true", "-geometry", f"{c}x{r}", "-e"],
        "env": {"COLORTERM": "truecolor"},
    },
    "kitty": {
        "argv": lambda c, r: ["kitty", "--config", "NONE", "-o", f"initial_window_width={c}c", "-o",
                              f"initial_window_height={r}c", "-o", "remember_window_size=no", "-o",
                              "placement_strategy=top-left"],
        "env": {"LIBGL_ALWAYS_SOFTWARE": "1"},
    },
}
SCENE_MARK = re.compile(rb"\x1b\[2KS(\d+)  ")
END_SYNC = b"\x1b[?2026l"
FORMS = ((b"\x1b_Ga=T,", "kitty"), (b"\x1bP0;1;0q", "sixels"), (b"\x1b]1337;File=", "iterm"), (b"\x1b[48;", "mosaic"))


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


# ---------------------------------------------------------------- the relay, inside the terminal

def relay(log_path, argv):
    """Runs argv on a pseudo-terminal of its own the size of this one; passes the keys (and the
    terminal's answers) in and the output out, and logs when scenes start and pictures end."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    tail = b""
    with open(log_path, "w") as log:
        try:
            while True:
                r, _, _ = select.select([0, fd], [], [])
                if 0 in r:
                    os.write(fd, os.read(0, 4096))
                if fd not in r:
                    continue
                try:
                    data = os.read(fd, 1 << 20)
                except OSError:
                    break
                if not data:
                    break
                # What is there already goes on in the same piece.
                while select.select([fd], [], [], 0)[0]:
                    try:
                        more = os.read(fd, 1 << 20)
                    except OSError:
                        more = b""
                    if not more:
                        break
                    data += more
                now = time.monotonic()
                view = memoryview(data)
                while view:
                    n = os.write(1, view)
                    view = view[n:]
                seen = tail + data
                pictures = seen.count(END_SYNC) - tail.count(END_SYNC)
                scenes = [int(m.group(1)) for m in SCENE_MARK.finditer(seen) if m.end() > len(tail)]
                cpu = cpu_seconds(pid) if scenes else None
                form = next((name for mark, name in FORMS if mark in seen), None) if pictures else None
                log.write(json.dumps([now, len(data), pictures, scenes, cpu, form]) + "\n")
                tail = seen[-64:]
        finally:
            termios.tcsetattr(0, termios.TCSANOW, saved)
            _, status = os.waitpid(pid, 0)
            log.write(json.dumps(["end", time.monotonic(), status]) + "\n")


# ---------------------------------------------------------------- one run

def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "2000x1300x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], 10)
        if not ready:
            break
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        p.kill()
        raise RuntimeError("Xvfb did not start")
    return p, ":" + number.decode().strip()


def window_geometry(display):
    """The largest window on the display: (width, height, x, y)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display), capture_output=True,
                         text=True).stdout
    best = None
    for m in re.finditer(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)", out):
        w, h, _, _, ax, ay = map(int, m.groups())
        if w > 100 and h > 100 and (best is None or w * h > best[0] * best[1]):
            best = (w, h, ax, ay)
    return best


class Grabber:
    """ffmpeg's x11grab of a region `fps` times a second; the time and a checksum of every grab."""

    def __init__(self, display, w, h, x, y, fps):
        self.size = w * h * 3
        self.grabs = []
        self.p = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", str(fps), "-video_size",
                                   f"{w}x{h}", "-i", f"{display}+{x},{y}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.t = threading.Thread(target=self.read, daemon=True)
        self.t.start()

    def read(self):
        while True:
            buf = self.p.stdout.read(self.size)
            if len(buf) < self.size:
                return
            self.grabs.append((time.monotonic(), zlib.crc32(buf)))

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()
        self.t.join(5)


def one_run(build, name, cols, rows, start, keys, keep, shots, fps):
    how = TERMINALS[name]  # its environment and command line
    work = tempfile.mkdtemp(prefix="nl_real_term_")
    shutil.copy(os.path.join(build, "neonlago.dat"), work)
    log_path = os.path.join(work, "relay.log")
    program = [os.path.abspath(os.path.join(build, "neonlagoon")), "--keys", keys, "--time-of-day", "12:00:00",
               "--start-at", start, "--terminal"]
    xvfb, display = start_xvfb()
    term = grab = None
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("COLORTERM", "TERM_PROGRAM", "WAYLAND_DISPLAY")}
        env.update(how["env"], DISPLAY=display)
        argv = how["argv"](cols, rows) + [sys.executable, os.path.abspath(__file__), "--relay", log_path, "--"] + program
        term = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        geometry = None
        for _ in range(200):
            time.sleep(0.1)
            if term.poll() is not None:
                break
            geometry = window_geometry(display)
            if geometry and os.path.exists(log_path):
                break
        if not geometry or term.poll() is not None:
            err = term.stderr.read().decode(errors="replace").strip().splitlines() if term.poll() is not None else []
            raise RuntimeError(f"{name} did not start" + (f": {err[-1]}" if err else " (no window within 20 s)"))
        w, h, x, y = geometry
        cell_h = h / rows
        grab = Grabber(display, w, max(2, int(h - 2 * cell_h)) // 2 * 2, x, y, fps)  # the status line left out
        deadline = time.monotonic() + 1200
        begun = time.monotonic()
        pending = sorted(shots) if keep else []
        ended = False
        while time.monotonic() < deadline and not ended:
            time.sleep(0.2)
            if pending and time.monotonic() - begun >= pending[0]:
                os.makedirs(keep, exist_ok=True)
                subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                                os.path.join(keep, f"{name}-{cols}x{rows}-{pending.pop(0):g}s-{os.getpid()}.png")],
                               env=dict(os.environ, DISPLAY=display), stderr=subprocess.DEVNULL)
            with open(log_path) as f:
                ended = any(line.startswith('["end"') for line in f)
            if term.poll() is not None:
                break
        grab.stop()
        if not ended:
            raise RuntimeError(f"{name}: the show did not end")
        with open(log_path) as f:
            log = [json.loads(line) for line in f]
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(log_path, os.path.join(keep, f"{name}-{cols}x{rows}-{os.getpid()}-{time.time():.0f}.log"))
        return analyse(log, grab.grabs)
    finally:
        for p in (term,):
            if p and p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def analyse(log, grabs):
    """Per scene: its wall time, pictures and bytes sent, the program's CPU, and screen changes."""
    chunks = [e for e in log if e[0] != "end"]
    end = next(e[1] for e in log if e[0] == "end")
    starts = {}
    forms = sorted({e[5] for e in chunks if e[5]})
    for t, n, pics, scenes, cpu, _ in chunks:
        for s in scenes:
            if s not in starts:
                starts[s] = (t, cpu)
    order = sorted(starts, key=lambda s: starts[s][0])
    changes = []
    for (t0, h0), (t1, h1) in zip(grabs, grabs[1:]):
        if h1 != h0:
            changes.append(t1)
    result = {}
    for i, s in enumerate(order):
        t0, c0 = starts[s]
        t1, c1 = starts[order[i + 1]] if i + 1 < len(order) else (end, None)
        wall = t1 - t0
        if wall <= 0.5:
            continue
        sent = sum(e[2] for e in chunks if t0 <= e[0] < t1)
        size = sum(e[1] for e in chunks if t0 <= e[0] < t1)
        seen = sum(1 for t in changes if t0 <= t < t1)
        grabbed = sum(1 for t, _ in grabs if t0 <= t < t1)
        result[s] = dict(wall=wall, sent=sent, bytes=size, screen=seen, grabs=grabbed, forms=forms,
                         cpu=(c1 - c0) / wall if c0 is not None and c1 is not None else None)
    return result


def load_show_changes():
    found = importlib.util.spec_from_file_location("bench_terminal", os.path.join(HERE, "bench-terminal.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod.show_changes


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--relay":
        rest = sys.argv[3:]
        return relay(sys.argv[2], rest[1:] if rest and rest[0] == "--" else rest)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--terminals", default="xterm-sixels,kitty,xterm-truecolour")
    ap.add_argument("--sizes", default="120x40,200x60")
    ap.add_argument("--start", default="S8", help="the scene to start at (played to the end of the show)")
    ap.add_argument("--keys", default="1 1", help="the setup's answers (default: Slow, colour)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--fps", type=int, default=60, help="screen grabs a second")
    ap.add_argument("--keep", help="a folder for the relay logs and screenshots")
    ap.add_argument("--shots", default="12", help="with --keep: screenshots at these seconds after the start")
    a = ap.parse_args()
    names = a.terminals.split(",")
    for n in names:
        if n not in TERMINALS:
            ap.error(f"unknown terminal {n}: one of {', '.join(TERMINALS)}")
    # Debian's packages of what it runs, installed where missing.
    packages = {"Xvfb": "xvfb", "xwininfo": "x11-utils", "ffmpeg": "ffmpeg", "xterm": "xterm", "kitty": "kitty",
                "import": "imagemagick"}
    wanted = [p for exe, p in packages.items() if not shutil.which(exe) and (exe != "import" or a.keep)]
    if wanted:
        subprocess.run([os.path.join(HERE, "apt-install.sh")] + wanted, check=False)
    missing = [t for t in ("Xvfb", "xwininfo", "ffmpeg") if not shutil.which(t)]
    if missing:
        sys.exit(f"bench-real-terminals: missing {', '.join(missing)} (scripts/apt-install.sh xvfb x11-utils ffmpeg)")
    not_started = {}
    for n in list(names):
        exe = TERMINALS[n]["argv"](80, 25)[0]
        if not shutil.which(exe):
            not_started[n] = f"{exe} is not installed (scripts/apt-install.sh {exe})"
            names.remove(n)
    sizes = [tuple(map(int, z.split("x"))) for z in a.sizes.split(",")]
    show_changes = load_show_changes()(a.build, a.keys, range(0, 18))
    runs = {}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        shots = [float(t) for t in a.shots.split(",")] if a.shots else []
        futures = {ex.submit(one_run, a.build, n, c, r, a.start, a.keys, a.keep, shots, a.fps): (n, c, r)
                   for _ in range(a.runs) for (c, r) in sizes for n in names}
        for f in concurrent.futures.as_completed(futures):
            key = futures[f]
            try:
                runs.setdefault(key, []).append(f.result())
            except Exception as e:  # noqa: BLE001 - said in the table's notes
                not_started.setdefault(key[0], str(e))
    print("| terminal | drawn as | cells | scene | screen changes per s | pictures sent per s | MB per displayed s "
          "| CPU-s per displayed s | screen changes / pictures sent / show's changes in the scene | grabs per s | runs |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for (c, r) in sizes:
        for n in names:
            rs = runs.get((n, c, r), [])
            scenes = sorted({s for res in rs for s in res})
            for s in scenes:
                per = [res[s] for res in rs if s in res]
                med = lambda f: statistics.median(f(x) for x in per)
                cpu = [x["cpu"] for x in per if x["cpu"] is not None]
                forms = ",".join(sorted({f for x in per for f in x["forms"]}))
                print(f"| {n} | {forms} | {c}x{r} | S{s} | {med(lambda x: x['screen'] / x['wall']):.1f} "
                      f"| {med(lambda x: x['sent'] / x['wall']):.1f} | {med(lambda x: x['bytes'] / x['wall']) / 1e6:.2f} "
                      f"| {statistics.median(cpu) if cpu else float('nan'):.3f} "
                      f"| {med(lambda x: x['screen']):.0f} / {med(lambda x: x['sent']):.0f} / {show_changes.get(s, 0)} "
                      f"| {med(lambda x: x['grabs'] / x['wall']):.0f} | {len(per)} |")
    for n, why in not_started.items():
        print(f"\nnot measured: {n}: {why}")


if __name__ == "__main__":
    sys.exit(main())
