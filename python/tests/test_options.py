# SPDX-License-Identifier: BSD-2-Clause
"""The chain options (range, scene cuts, look-ahead) as the tool has them:
on two scenes of real photographs with a hard cut between them, a chain
with the same options gives the tool's bytes, statistics and cut list,
through filter() and through push() and pop()."""
import csv

import numpy as np
import pytest

import kelvf
from conftest import CUT, FULL_CHAIN, i420_planes, run_tool

# Each case: the Chain's keywords, the tool's options for the same run, the
# cuts found, and whether the bytes differ from the defaults'.
OPTIONS = {
    "defaults": ({}, ["--no-lookahead"], [CUT], False),
    "no scene cuts": ({"scene_cuts": False}, ["--no-scene-cuts", "--no-lookahead"], [], True),
    "low sensitivity": ({"sensitivity": 30}, ["--scene-cuts", "30", "--no-lookahead"], [], True),
    "full range": ({"range": "full"}, ["--range", "full", "--no-lookahead"], [CUT], True),
    # Arrays carry no range tag: auto is limited, the default.
    "auto range": ({"range": "auto"}, ["--range", "auto", "--no-lookahead"], [CUT], False),
    "look-ahead": ({"lookahead": True}, [], [CUT], True),
    "look-ahead of 4": ({"lookahead": True, "lookahead_frames": 4}, ["--lookahead", "4"], [CUT], True),
    # Restarts at the cut and reads nothing ahead: the defaults' bytes.
    "look-ahead of 0": ({"lookahead": True, "lookahead_frames": 0}, ["--lookahead", "0"], [CUT], False),
}


def push_all(chain, frames):
    """Every frame through push() and pop(), popping as soon as one is
    ready; the popped objects in order."""
    out = []
    for f in frames:
        chain.push(f)
        assert chain.held <= chain.latency + 1
        while (done := chain.pop()) is not None:
            out.append(done)
    chain.finish()
    while (done := chain.pop()) is not None:
        out.append(done)
    assert chain.held == 0
    return out


@pytest.fixture(scope="module")
def default_bytes(two_scenes):
    c = kelvf.Chain(FULL_CHAIN)
    return b"".join(c.filter(f.copy()).tobytes() for f in two_scenes)


@pytest.mark.parametrize("case", OPTIONS, ids=list(OPTIONS))
def test_options_give_the_tools_run(case, two_scenes, default_bytes, tool, tmp_path):
    kwargs, tool_options, cuts, differs = OPTIONS[case]
    h, w = two_scenes[0].shape[0] * 2 // 3, two_scenes[0].shape[1]
    cut_list = tmp_path / "cuts.csv"
    want, want_stats = run_tool(tool, [i420_planes(f) for f in two_scenes], w, h, FULL_CHAIN, tmp_path,
                                extra=[*tool_options, "--cuts", str(cut_list)])
    with open(cut_list) as f:
        tool_cuts = [int(row["frame"]) for row in csv.DictReader(f)]
    assert tool_cuts == cuts

    c = kelvf.Chain(FULL_CHAIN, stats=True, **kwargs)
    assert (c.latency > 0) == (kwargs.get("lookahead", False) and kwargs.get("lookahead_frames") != 0)
    frames = [f.copy() for f in two_scenes]
    popped = push_all(c, frames)
    assert len(popped) == len(frames) and all(p is f for p, f in zip(popped, frames))
    got = b"".join(f.tobytes() for f in frames)
    assert got == want
    assert c.stats_csv() == want_stats
    assert c.cuts == cuts and [s["frame"] for s in c.stats if s["cut"]] == cuts
    assert (got != default_bytes) == differs

    if c.latency == 0:
        c = kelvf.Chain(FULL_CHAIN, stats=True, **kwargs)
        frames = [f.copy() for f in two_scenes]
        for f in frames:
            assert c.filter(f) is f
        assert b"".join(f.tobytes() for f in frames) == want
        assert c.stats_csv() == want_stats and c.cuts == cuts


def test_motion_blur_passes_the_first_picture_after_the_cut(two_scenes):
    c = kelvf.Chain("motionblur")
    frames = [c.filter(f.copy()) for f in two_scenes]
    assert np.array_equal(frames[CUT], two_scenes[CUT])
    assert not np.array_equal(frames[CUT + 1], two_scenes[CUT + 1])


# Each case: the Chain's keywords, and what the ValueError says (the host's
# message where the host checks the value).
BAD_OPTIONS = {
    "range": ({"range": "tv"}, 'range=\'tv\' is not a video range; it takes "auto", "full" or "limited"'),
    "sensitivity 0": ({"sensitivity": 0}, "the scene-cut sensitivity 0 is out of range; it takes 1 to 100"),
    "sensitivity 101": ({"sensitivity": 101}, "the scene-cut sensitivity 101 is out of range; it takes 1 to 100"),
    "look-ahead of 101": ({"lookahead": True, "lookahead_frames": 101},
                          "the look-ahead length 101 is out of range; it takes 0 to 100"),
    "look-ahead of -1": ({"lookahead": True, "lookahead_frames": -1},
                         "the look-ahead length -1 is out of range; it takes 0 to 100 (or None for the anti-flicker "
                         "window's length)"),
    "look-ahead frames without the look-ahead": ({"lookahead_frames": 5},
                                                 "lookahead_frames=5 does nothing without lookahead=True"),
    "the older spelling out of range": ({"sensitivity": 0},
                                        "the scene-cut sensitivity 0 is out of range; it takes 1 to 100"),
}


@pytest.mark.parametrize("case", BAD_OPTIONS, ids=list(BAD_OPTIONS))
def test_bad_options(case):
    kwargs, message = BAD_OPTIONS[case]
    with pytest.raises(ValueError) as e:
        kelvf.Chain("antiflicker", **kwargs)
    assert str(e.value).startswith(message)


def test_bad_format():
    frame = np.zeros((72, 64), np.uint8)
    for call in (kelvf.Chain("defog").filter, kelvf.Chain("defog").push):
        with pytest.raises(ValueError, match='format="rgb" is not a pixel format'):
            call(frame, format="rgb")


def test_options_read_back():
    c = kelvf.Chain("antiflicker=window=6", "full", scene_cuts=False, sensitivity=40, lookahead=True,
                    lookahead_frames=3)
    assert (c.range, c.scene_cuts, c.sensitivity, c.lookahead, c.lookahead_frames, c.latency) == \
        ("full", False, 40, True, 3, 3)
    assert "lookahead_frames=3" in repr(c) and "sensitivity=40" in repr(c)
    c = kelvf.Chain("antiflicker=window=6")
    assert (c.range, c.scene_cuts, c.sensitivity, c.lookahead, c.lookahead_frames, c.latency) == \
        ("limited", True, 90, False, None, 0)
    # The look-ahead is as long as the window unless told otherwise; a
    # chain without anti-flicker holds nothing back.
    assert kelvf.Chain("antiflicker=window=6", lookahead=True).latency == 6
    assert kelvf.Chain("defog,sharpen", lookahead=True).latency == 0


def test_options_are_the_tables_keywords():
    """Every chain option is a keyword and a property of that name, its
    older spelling too; repr() writes them so that it makes the same chain."""
    c = kelvf.Chain("antiflicker=window=6", "full", scene_cuts=False, scene_cut_sensitivity=40, lookahead=True,
                    lookahead_frames=3)
    again = eval(repr(c), {"kelvf": kelvf})
    for o in kelvf.chain_options():
        assert getattr(again, o["key"]) == getattr(c, o["key"]), o["key"]
        assert getattr(kelvf.Chain(), o["key"]) == o["default"], o["key"]
        if o["alias"]:
            assert getattr(c, o["alias"]) == getattr(c, o["key"])
            assert o["alias"] not in repr(c).replace(o["key"], "")
    assert kelvf.Chain(sensitivity=40).scene_cut_sensitivity == 40
    with pytest.raises(TypeError, match="scene_cut_sensitivity and sensitivity are one keyword"):
        kelvf.Chain(scene_cut_sensitivity=40, sensitivity=40)
    with pytest.raises(TypeError, match="unexpected keyword argument 'sensitivty'"):
        kelvf.Chain(sensitivty=40)
    with pytest.raises(TypeError, match="scene_cuts=1 is not True or False"):
        kelvf.Chain(scene_cuts=1)
    with pytest.raises(TypeError, match="lookahead_frames=2.5 is not a whole number"):
        kelvf.Chain(lookahead=True, lookahead_frames=2.5)
    doc = " ".join(kelvf.Chain.__doc__.split())
    for o in kelvf.chain_options():
        assert f"{o['key']}={o['default']!r}: {o['help']}" in doc
    assert "Also written sensitivity=" in doc


def test_filter_refuses_a_chain_that_looks_ahead(two_scenes):
    c = kelvf.Chain(FULL_CHAIN, lookahead=True)
    frame = two_scenes[0].copy()
    with pytest.raises(ValueError, match=r"looks ahead 8 pictures.*push\(\).*pop\(\)"):
        c.filter(frame)
    assert np.array_equal(frame, two_scenes[0]) and c.frame_count == 0
    # Nor may filter() overtake pictures pushed into a chain that does not
    # look ahead and not popped yet.
    c = kelvf.Chain(FULL_CHAIN)
    c.push(frame)
    with pytest.raises(ValueError, match="not popped yet"):
        c.filter(two_scenes[1].copy())
    assert c.pop() is frame and c.pop() is None


def test_pushed_memory_is_the_chains_until_popped(two_scenes):
    c = kelvf.Chain(FULL_CHAIN, lookahead=True)
    first = two_scenes[0].copy()
    c.push(first)
    assert c.pop() is None and c.held == 1
    for again in (first, first[:, :32], i420_planes(first)):
        with pytest.raises(ValueError, match="not popped yet"):
            c.push(again)
    assert c.held == 1 and np.array_equal(first, two_scenes[0])
    # Dropping the last reference leaves the chain's own.
    del first
    c.finish()
    done = c.pop()
    assert done.shape == two_scenes[0].shape and c.pop() is None


def test_views_that_share_no_sample_are_separate_pictures(two_scenes):
    # Two pictures side by side in one wide array: their rows interleave in
    # memory but share no sample, so both may be held at once, and each
    # comes out as it would alone. A view that takes a column of each is
    # refused while they are held.
    w = two_scenes[0].shape[1]
    wide = np.concatenate([two_scenes[0], two_scenes[1]], axis=1)
    left, right = wide[:, :w], wide[:, w:]
    c = kelvf.Chain(FULL_CHAIN, lookahead=True)
    c.push(left)
    c.push(right)
    with pytest.raises(ValueError, match="not popped yet"):
        c.push(wide[:, w - 2: 2 * w - 2])
    c.finish()
    assert c.pop() is left and c.pop() is right and c.pop() is None
    want = push_all(kelvf.Chain(FULL_CHAIN, lookahead=True), [f.copy() for f in two_scenes[:2]])
    assert np.array_equal(left, want[0]) and np.array_equal(right, want[1])
    # The same holds for the planes of one picture: Y and, beside it, U
    # above V, all in one array.
    y, u, v = i420_planes(two_scenes[0].copy())
    h = y.shape[0]
    buf = np.zeros((h, w + w // 2), np.uint8)
    buf[:, :w], buf[: h // 2, w:], buf[h // 2:, w:] = y, u, v
    planes = (buf[:, :w], buf[: h // 2, w:], buf[h // 2:, w:])
    kelvf.Chain(FULL_CHAIN).filter(planes)
    for got, expected in zip(planes, i420_planes(kelvf.Chain(FULL_CHAIN).filter(two_scenes[0].copy()))):
        assert np.array_equal(got, expected)


def test_held_views_lent_through_scratch_come_back(two_scenes):
    # I420 arrays inside wider rows: their chroma planes are lent to the
    # chain through scratch memory, which must be each held picture's own.
    c_plain, c_wide = kelvf.Chain(FULL_CHAIN, lookahead=True), kelvf.Chain(FULL_CHAIN, lookahead=True)
    plain = push_all(c_plain, [f.copy() for f in two_scenes])
    wide = []
    for f in two_scenes:
        buf = np.full((f.shape[0], f.shape[1] + 16), 5, np.uint8)
        buf[:, 8:-8] = f
        wide.append(buf)
    views = push_all(c_wide, [b[:, 8:-8] for b in wide])
    for p, v, b in zip(plain, views, wide):
        assert np.array_equal(p, v)
        assert (b[:, :8] == 5).all() and (b[:, -8:] == 5).all()
