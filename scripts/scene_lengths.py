#!/usr/bin/env python3
"""Measures the virtual length of every scene from the trace of headless runs.

For each machine profile and speed class it plays the whole show headless (colour monitor),
reads the scene markers and the exit from the trace, and prints a Markdown table of seconds of
virtual time. Usage: scripts/scene_lengths.py [--build build/release] [--profiles a,b] [--classes 1,2,3]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

SCENES = [f"S{n}" for n in range(0, 18)]


def run(build, profile, speed):
    with tempfile.NamedTemporaryFile("r", suffix=".trace", delete=False) as f:
        trace = f.name
    try:
        cmd = [os.path.join(build, "neonlagoon"), "--headless", "--machine", profile,
               "--keys", f"{speed} 1", "--time-of-day", "12:00:00",
               "--trace", trace, "--trace-events", "scene,exit"]
        res = subprocess.run(cmd, cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if res.returncode != 0:
            raise RuntimeError(f"{profile} class {speed}: exit {res.returncode}: {res.stderr.strip()}")
        starts, end = {}, None
        with open(trace) as t:
            for line in t:
                parts = line.split()
                if len(parts) >= 3 and parts[1] == "scene":
                    starts[parts[2]] = int(parts[0])
                elif len(parts) >= 3 and parts[1] == "exit":
                    end = int(parts[0])
        order = [s for s in SCENES if s in starts]
        lengths = {}
        for i, s in enumerate(order):
            nxt = starts[order[i + 1]] if i + 1 < len(order) else end
            lengths[s] = (nxt - starts[s]) / 1e6
        lengths["total"] = end / 1e6
        return lengths
    finally:
        os.unlink(trace)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--profiles", default="386dx40,486dx40,486dx2-66,486dx4-100")
    ap.add_argument("--classes", default="1,2,3")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    combos = [(p, int(c)) for p in args.profiles.split(",") for c in args.classes.split(",")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        results = dict(zip(combos, pool.map(lambda pc: run(build, *pc), combos)))
    names = {1: "Slow", 2: "Medium", 3: "Fast"}
    cols = [f"{p} / {c} {names[c]}" for p, c in combos]
    print("| scene | " + " | ".join(cols) + " |")
    print("|---|" + "---|" * len(cols))
    present = [s for s in SCENES if any(s in r for r in results.values())] + ["total"]
    for s in present:
        cells = []
        for combo in combos:
            v = results[combo].get(s)
            cells.append("" if v is None else f"{v:.1f}")
        print(f"| {s} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as e:
        print(f"scene_lengths: {e}", file=sys.stderr)
        sys.exit(1)
