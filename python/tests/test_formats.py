# SPDX-License-Identifier: BSD-2-Clause
"""YV12 and NV12 pictures: every filter gives the bytes it gives the same
picture in I420, whatever the size, the strides and the form (one array or
planes), in either range; and in any format, memory that ends at the last
sample (a crop) is all the filters touch."""
import ctypes
import mmap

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


PROT_NONE = 0  # <sys/mman.h>; the mmap module names only the others


def at_page_end(plane, pad=3, fill=11):
    """plane as the right part of rows pad samples wider, whose memory ends
    at the plane's last sample, right before a page that faults when
    touched (as a crop of a wider picture may end); and the buffer."""
    rows, cols = plane.shape[0], plane.shape[1] + pad
    size, page = rows * cols, mmap.PAGESIZE
    span = -(-size // page) * page
    memory = mmap.mmap(-1, span + page)
    start = ctypes.addressof(ctypes.c_char.from_buffer(memory))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    if libc.mprotect(start + span, page, PROT_NONE) != 0:
        raise OSError(ctypes.get_errno(), "mprotect")
    buf = np.frombuffer(memory, np.uint8, count=size, offset=span - size).reshape(rows, cols)
    buf[...] = fill
    buf[:, pad:] = plane
    return buf[:, pad:], buf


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
FORMS = ["planes", "padded planes", "array", "padded array", "planes at a page end", "array at a page end"]
# A single array holds even sizes only; planes take every size. I420 is the
# reference, so it is tested only where its memory differs from it.
SHAPES = [(fmt, size, form) for fmt in ["i420", "yv12", "nv12"] for size in SIZES for form in FORMS
          if not ("array" in form and (size[0] % 2 or size[1] % 2))
          and (fmt != "i420" or form.endswith("page end"))]


@pytest.mark.parametrize("chain", CHAINS)
@pytest.mark.parametrize("fmt,size,form", SHAPES, ids=[f"{fmt} {h}x{w} {form}" for fmt, (h, w), form in SHAPES])
def test_formats_give_the_i420_bytes(chain, fmt, size, form):
    h, w = size
    pictures = i420_pictures(h, w)
    # Full range hands the library's calls the pictures where they lie.
    for range_ in ("limited", "full"):
        reference = kelvf.Chain(chain, range_)
        want = [tuple(p.copy() for p in reference.filter(tuple(p.copy() for p in pic))) for pic in pictures]
        c = kelvf.Chain(chain, range_)
        for pic, expected in zip(pictures, want):
            planes = [p.copy() for p in as_planes(*pic, fmt)]
            if form == "planes":
                frame, buffers = tuple(planes), []
            elif "planes" in form:
                wrap = padded if form == "padded planes" else at_page_end
                views, buffers = zip(*(wrap(p) for p in planes))
                frame = tuple(views)
            elif form == "array at a page end":
                frame, buffer = at_page_end(single_array(planes, pad=0)[0], pad=4)
                buffers = [buffer]
            else:
                frame, buffers = single_array(planes, pad=4 if form == "padded array" else 0)
            assert c.filter(frame, format=fmt) is frame
            got = back_to_i420(split_single(frame, fmt) if "array" in form else frame, fmt)
            for g, e in zip(got, expected):
                assert np.array_equal(g, e)
            # The memory beside the views is as it was.
            pad = 4 if "array" in form else 3
            for buf in buffers:
                assert (buf[:, :pad] == 11).all()
                assert form.endswith("page end") or (buf[:, -pad:] == 11).all()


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
