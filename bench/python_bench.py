#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What the Python package costs on top of the library, at 1080p.

1. The call: chain.filter(array) from Python against the same chain run by
   the extension's own C++ loop on the same memory (Chain._native_seconds),
   both timed around the filter call alone, the picture reset to the same
   photograph before every call, the two taken in turns. The difference is
   what Python adds: the argument checks, the buffer protocol, the GIL and
   the chain's lock; the empty chain shows it alone.
2. Threads: two threads with one chain each against one thread, in pictures
   per second; the GIL is released while a picture is filtered, so two free
   cores should give nearly twice the throughput.

A developer script, not a test: the figures depend on the machine and its
load. Run it against a build tree:

    PYTHONPATH=build/ci/release/python /usr/bin/python3 bench/python_bench.py
"""
import argparse
import glob
import os
import statistics
import subprocess
import threading
import time

import numpy as np

import kelvf


def photograph_i420(width, height):
    """A real photograph scaled to width x height, as an I420 array."""
    found = sorted(glob.glob(f"/usr/share/wallpapers/*/contents/images/{width}x{height}.jpg")) or sorted(
        glob.glob("/usr/share/wallpapers/*/contents/images/*.jpg"))
    if not found:
        raise SystemExit("no photograph under /usr/share/wallpapers (plasma-workspace-wallpapers)")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", found[0], "-vf", f"scale={width}:{height}",
                          "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(height * 3 // 2, width).copy(), found[0]


def python_call(chain, frame, source):
    np.copyto(frame, source)
    t = time.perf_counter()
    chain.filter(frame)
    return time.perf_counter() - t


def call_overhead(text, source, calls):
    """Median per-picture seconds from Python and from C++, and the median
    of their differences. One chain and one frame serve both, the calls
    taken in turns: where the chain's buffers and the frame lie relative to
    each other moves a filter's time by more than the call costs, and the
    machine's load then touches both alike."""
    chain, frame = kelvf.Chain(text), source.copy()
    py, c = [], []
    for i in range(calls + 5):
        p = python_call(chain, frame, source)
        n = chain._native_seconds(frame, source, 1)
        if i >= 5:  # the first calls create the states and warm the caches
            py.append(p)
            c.append(n)
    return statistics.median(py), statistics.median(c), statistics.median(a - b for a, b in zip(py, c))


def throughput(text, source, threads, rounds):
    """Pictures per second with `threads` threads, one chain each."""
    jobs = [(kelvf.Chain(text), source.copy()) for _ in range(threads)]
    for chain, frame in jobs:
        chain.filter(frame)
    start = threading.Barrier(threads + 1)

    def work(chain, frame):
        start.wait()
        for _ in range(rounds):
            chain.filter(frame)

    ts = [threading.Thread(target=work, args=j) for j in jobs]
    for t in ts:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in ts:
        t.join()
    return threads * rounds / (time.perf_counter() - t0)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--vf", action="append",
                   help="a chain to time (repeatable); default: each filter alone and all four")
    p.add_argument("--size", default="1920x1080")
    p.add_argument("--calls", type=int, default=300, help="timed calls per chain and path")
    p.add_argument("--rounds", type=int, default=100, help="pictures per thread in a throughput run")
    p.add_argument("--repeat", type=int, default=3, help="throughput runs, the best one counts")
    args = p.parse_args()
    width, height = map(int, args.size.split("x"))
    source, path = photograph_i420(width, height)
    chains = args.vf or ["antiflicker", "defog", "sharpen", "motionblur", "antiflicker,defog,sharpen,motionblur"]

    print(f"kelvf {kelvf.__version__}, library {kelvf.library_version()}; {width}x{height} from {path}")
    print(f"cores for this process: {len(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f}")
    print(f"\n{'chain':40} {'C++ us':>9} {'Python us':>10} {'added us':>9} {'added':>8}")
    for text in [""] + chains:
        py, c, added = call_overhead(text, source, args.calls)
        share = f"{100 * added / c:7.2f} %" if text else ""
        print(f"{text or '(empty chain)':40} {c * 1e6:9.1f} {py * 1e6:10.1f} {added * 1e6:9.1f} {share}")

    print(f"\n{'chain':40} {'1 thread/s':>11} {'2 threads/s':>12} {'ratio':>6}")
    for text in chains:
        # Other jobs on the machine only ever slow a run down: the best of a
        # few is the closest to free cores.
        one = max(throughput(text, source, 1, args.rounds) for _ in range(args.repeat))
        two = max(throughput(text, source, 2, args.rounds) for _ in range(args.repeat))
        print(f"{text:40} {one:11.1f} {two:12.1f} {two / one:6.2f}")


if __name__ == "__main__":
    main()
