# SPDX-License-Identifier: BSD-2-Clause
"""Python runs the tool's chains: on the pictures PyAV decodes from an H.264
clip, the filtered bytes and the statistics are the tool's own."""
import sys
from pathlib import Path

import av
import numpy as np
import pytest

import kelvf
from conftest import FULL_CHAIN, i420_planes, run, run_tool

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "kelvf_pyav.py"


@pytest.mark.parametrize("chain", [FULL_CHAIN, "sharpen=strength=1.5,antiflicker=window=3:threshold=0", ""])
def test_i420_arrays_match_tool(decoded, tool, tmp_path, chain):
    h, w = decoded[0].shape[0] * 2 // 3, decoded[0].shape[1]
    # filter() looks ahead of no picture; the tool, with its defaults, only
    # after a scene cut, and the clip has none: the same bytes.
    want, want_stats = run_tool(tool, [i420_planes(f) for f in decoded], w, h, chain, tmp_path)
    c = kelvf.Chain(chain, stats=True)
    frames = [f.copy() for f in decoded]
    for f in frames:
        assert c.filter(f) is f
    assert b"".join(f.tobytes() for f in frames) == want
    assert c.stats_csv() == want_stats
    assert c.frame_count == len(decoded)
    if chain:
        assert any(not np.array_equal(a, b) for a, b in zip(frames, decoded))


def test_odd_size_planes_match_tool(decoded, tool, tmp_path):
    # 319 x 239 views into the decoded pictures, as PyAV's padded planes
    # would be: rows further apart than they are long.
    h, w = decoded[0].shape[0] * 2 // 3 - 1, decoded[0].shape[1] - 1
    frames = [f.copy() for f in decoded]
    views = []
    for f in frames:
        y, u, v = i420_planes(f)
        views.append((y[:h, :w], u[: (h + 1) // 2, : (w + 1) // 2], v[: (h + 1) // 2, : (w + 1) // 2]))
    want, want_stats = run_tool(tool, views, w, h, FULL_CHAIN, tmp_path)
    c = kelvf.Chain(FULL_CHAIN, stats=True)
    for planes in views:
        assert c.filter(planes) is planes
    assert b"".join(np.ascontiguousarray(p).tobytes() for planes in views for p in planes) == want
    assert c.stats_csv() == want_stats
    # The last luma column and row lie outside the views.
    for f, g in zip(frames, decoded):
        assert np.array_equal(f[:h + 1, w], g[:h + 1, w]) and np.array_equal(f[h, :], g[h, :])


@pytest.mark.parametrize("lookahead", [False, True])
def test_example_script_encodes_the_filtered_pictures(clip, decoded, tmp_path, lookahead):
    out = tmp_path / "out.mp4"
    # crf 0: lossless, so the encoded pictures can be compared exactly.
    run([sys.executable, str(EXAMPLE), str(clip), str(out), "--vf", FULL_CHAIN, "--crf", "0",
         *(["--lookahead"] if lookahead else [])], check=True)
    c = kelvf.Chain(FULL_CHAIN, lookahead=lookahead)
    want = [f.copy() for f in decoded]
    for f in want:
        c.push(f)
    c.finish()
    assert all(c.pop() is f for f in want) and c.pop() is None
    with av.open(str(out)) as container:
        got = [f.to_ndarray(format="yuv420p") for f in container.decode(video=0)]
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert np.array_equal(g, w)
