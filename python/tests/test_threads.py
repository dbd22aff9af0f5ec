# SPDX-License-Identifier: BSD-2-Clause
"""Threads: one chain each agree with one thread alone; one chain shared by
two threads takes one picture at a time."""
import sys
import threading

import numpy as np

import kelvf
from conftest import FULL_CHAIN


def run_threads(*jobs):
    errors = []

    def guard(job):
        try:
            job()
        except BaseException as e:  # reported in the main thread
            errors.append(e)

    threads = [threading.Thread(target=guard, args=(j,)) for j in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


def test_two_threads_with_a_chain_each_agree_with_one(decoded):
    streams = [decoded * 3, decoded[::-1] * 3]
    alone = []
    for s in streams:
        c = kelvf.Chain(FULL_CHAIN)
        alone.append([c.filter(f.copy()) for f in s])
    together = [[f.copy() for f in s] for s in streams]

    def job(frames):
        def run():
            c = kelvf.Chain(FULL_CHAIN)
            for f in frames:
                c.filter(f)
        return run

    run_threads(*(job(t) for t in together))
    for a, t in zip(alone, together):
        assert all(np.array_equal(x, y) for x, y in zip(a, t))


def wide_view(f):
    """f copied into the middle of wider rows: the chain lends its chroma
    through the chain's own scratch."""
    wide = np.zeros((f.shape[0], f.shape[1] + 16), np.uint8)
    wide[:, 8:-8] = f
    return wide[:, 8:-8]


def test_a_shared_chain_takes_one_picture_at_a_time(decoded):
    # Defog and sharpen work on each picture alone, so every picture must
    # come out as it does on its own, whichever thread gave it; sharpen's
    # working copy or the chain's scratch, if used by both at once, would
    # mix pictures.
    chain_text = "defog=low=20:high=80,sharpen=strength=2"
    want = [kelvf.Chain(chain_text).filter(f.copy()) for f in decoded]
    shared = kelvf.Chain(chain_text, stats=True)
    outputs = [[wide_view(f) for f in decoded * 4], [wide_view(f) for f in decoded[::-1] * 4]]
    run_threads(*(lambda o=o: [shared.filter(f) for f in o] for o in outputs))
    assert all(np.array_equal(x, y) for x, y in zip(outputs[0], want * 4))
    assert all(np.array_equal(x, y) for x, y in zip(outputs[1], want[::-1] * 4))
    assert shared.frame_count == 8 * len(decoded) and len(shared.stats) == 8 * len(decoded)


def test_filter_never_takes_a_picture_another_thread_pushed():
    # One thread filters while another pushes and pops on the same chain.
    # filter() runs when nothing is held and refuses with ValueError while
    # the other thread's picture is; it never hands back that picture or
    # leaves its own behind, so every pop gives the very array pushed, and
    # every picture comes out as it does alone. Small pictures and a short
    # switch interval make the threads meet often (a chain that checked and
    # filtered under two locks crashed in every run).
    rng = np.random.default_rng(3)
    frames = [rng.integers(0, 256, (72, 64), dtype=np.uint8) for _ in range(8)]
    chain_text = "defog=low=20:high=80,sharpen=strength=2"
    want = [kelvf.Chain(chain_text).filter(f.copy()) for f in frames]
    shared = kelvf.Chain(chain_text)
    filtered, pushed, refusals = [], [], []
    rounds = 600

    def filtering():
        for _ in range(rounds):
            for i, f in enumerate(frames):
                a = f.copy()
                try:
                    assert shared.filter(a) is a
                    filtered.append((i, a))
                except ValueError as e:
                    assert "not popped yet" in str(e), e
                    assert np.array_equal(a, f), "refused, yet written"
                    refusals.append(i)

    def pushing():
        for _ in range(rounds):
            for i, f in enumerate(frames):
                b = f.copy()
                shared.push(b)
                assert shared.pop() is b
                pushed.append((i, b))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        run_threads(filtering, pushing)
    finally:
        sys.setswitchinterval(interval)
    assert shared.held == 0 and shared.pop() is None
    assert len(filtered) + len(refusals) == len(pushed) == rounds * len(frames)
    assert all(np.array_equal(a, want[i]) for i, a in filtered + pushed)
