# SPDX-License-Identifier: BSD-2-Clause
"""YV12 and NV12 pictures: every filter gives the bytes it gives the same
picture in I420, whatever the size, the strides and the form (one array or
planes)."""
import numpy as np
import pytest

import kelvf
from conftest import FULL_CHAIN, i420_planes, run_tool

CHAINS = ["antiflicker=window=3:threshold=0", "defog=low=10:high=90", "sharpen=strength=1.5", "motionblur",
          FULL_CHAIN]


def i420_pictures(h, w, count=3):
    """count (Y, U, V) pictures of h x w: a gradient with noise whose
    brightness jumps, so that anti-flicker and motion blur have work."""
    rng = np.random.default_rng(h * 1000 + w)
    ch, cw = (h + 1) // 2, (w + 1) // 2
    out = []
    for k in range(count):
        yy, xx = np.mgrid[0:h, 0:w]
        y = np.clip(40 + 3 * xx + yy + 25 * (k % 2) + rng.integers(0, 30, (h, w)), 0, 255).astype(np.uint8)
        u = rng.integers(90, 170, (ch, cw)).astype(np.uint8)
        v = rng.integers(90, 170, (ch, cw)).astype(np.uint8)
        out.append((y, u, v))
    return out


def interleave(u, v):
    uv = np.empty((u.shape[0], 2 * u.shape[1]), np.uint8)
    uv[:, 0::2], uv[:, 1::2] = u, v
    return uv


def as_planes(y, u, v, fmt):
    return {"i420": (y, u, v), "yv12": (y, v, u), "nv12": (y, interleave(u, v))}[fmt]


def back_to_i420(planes, fmt):
    if fmt == "i420":
        return planes
    if fmt == "yv12":
        return planes[0], planes[2], planes[1]
    return planes[0], planes[1][:, 0::2], planes[1][:, 1::2]


def padded(plane, pad=3, fill=11):
    """plane copied into the middle of rows 2 * pad samples wider, as a
    view, and the buffer around it."""
    buf = np.full((plane.shape[0], plane.shape[1] + 2 * pad), fill, np.uint8)
    buf[:, pad:pad + plane.shape[1]] = plane
    return buf[:, pad:pad + plane.shape[1]], buf


def single_array(planes, pad):
    """The planes one after another as one (h * 3 // 2, w) array, its rows
    2 * pad samples further apart than they are long when pad is set, and
    the buffers it lies in."""
    w = planes[0].shape[1]
    flat = np.concatenate([p.reshape(-1) for p in planes]).reshape(-1, w)
    if not pad:
        return flat, []
    view, buf = padded(flat, pad)
    return view, [buf]


def split_single(array, fmt):
    h, w = array.shape[0] * 2 // 3, array.shape[1]
    if fmt == "nv12":
        return array[:h], array[h:]
    y, a, b = i420_planes(np.ascontiguousarray(array))
    return y, a, b


SIZES = [(48, 64), (47, 63), (31, 18), (17, 33), (2, 2), (1, 1)]
# A single array holds even sizes only; planes take every size.
SHAPES = [(size, form) for size in SIZES for form in ["planes", "padded planes", "array", "padded array"]
          if not (form.endswith("array") and (size[0] % 2 or size[1] % 2))]


@pytest.mark.parametrize("chain", CHAINS)
@pytest.mark.parametrize("fmt", ["yv12", "nv12"])
@pytest.mark.parametrize("size,form", SHAPES, ids=[f"{h}x{w} {form}" for (h, w), form in SHAPES])
def test_formats_give_the_i420_bytes(chain, fmt, size, form):
    h, w = size
    pictures = i420_pictures(h, w)
    reference = kelvf.Chain(chain)
    want = [tuple(p.copy() for p in reference.filter(tuple(p.copy() for p in pic))) for pic in pictures]
    c = kelvf.Chain(chain)
    for pic, expected in zip(pictures, want):
        planes = [p.copy() for p in as_planes(*pic, fmt)]
        if form == "planes":
            frame, buffers = tuple(planes), []
        elif form == "padded planes":
            views, buffers = zip(*(padded(p) for p in planes))
            frame = tuple(views)
        else:
            frame, buffers = single_array(planes, pad=4 if form == "padded array" else 0)
        assert c.filter(frame, format=fmt) is frame
        got = back_to_i420(split_single(frame, fmt) if form.endswith("array") else frame, fmt)
        for g, e in zip(got, expected):
            assert np.array_equal(g, e)
        # The padding beside the views is as it was.
        pad = 4 if form == "padded array" else 3
        for buf in buffers:
            assert (buf[:, :pad] == 11).all() and (buf[:, -pad:] == 11).all()


def test_nv12_arrays_match_the_tool(decoded, tool, tmp_path):
    h, w = decoded[0].shape[0] * 2 // 3, decoded[0].shape[1]
    nv12 = []
    for f in decoded:
        y, u, v = i420_planes(f)
        nv12.append(np.concatenate([y.reshape(-1), interleave(u, v).reshape(-1)]).reshape(-1, w))
    want, want_stats = run_tool(tool, [[f] for f in nv12], w, h, FULL_CHAIN, tmp_path,
                                extra=["--pix-fmt", "nv12", "--no-lookahead"])
    c = kelvf.Chain(FULL_CHAIN, stats=True)
    for f in nv12:
        c.filter(f, format="nv12")
    assert b"".join(f.tobytes() for f in nv12) == want
    assert c.stats_csv() == want_stats
