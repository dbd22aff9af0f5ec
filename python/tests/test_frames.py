# SPDX-License-Identifier: BSD-2-Clause
"""What chain.filter takes: every refused frame is refused before a sample
is written; views are filtered where they lie, the memory around them left
as it was."""
import subprocess

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import kelvf
from conftest import FULL_CHAIN, i420_planes


def picture(h=48, w=64, seed=1):
    """A contiguous I420 array of a smooth picture with some noise."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0: h * 3 // 2, 0:w]
    return np.clip(60 + xx + yy // 2 + rng.integers(0, 20, xx.shape), 0, 255).astype(np.uint8)


def read_only(a):
    a.flags.writeable = False
    return a


# Each case: the memory a frame lies in, the frame built from it, the error.
BAD_FRAMES = {
    "float": (lambda: picture().astype(np.float64), lambda b: b, TypeError),
    "int16": (lambda: picture().astype(np.int16), lambda b: b, TypeError),
    "not a buffer": (lambda: picture(), lambda b: "picture", TypeError),
    "planes not buffers": (lambda: picture(), lambda b: [r.tolist() for r in i420_planes(b)], TypeError),
    "1-D": (lambda: picture(), lambda b: b.reshape(-1), ValueError),
    "3-D": (lambda: picture(), lambda b: b.reshape(72, 32, 2), ValueError),
    "rows not h * 3 // 2": (lambda: picture(), lambda b: b[:71], ValueError),
    "odd width": (lambda: picture(), lambda b: b[:, :63], ValueError),
    "empty": (lambda: picture(), lambda b: b[:0], ValueError),
    "read-only": (lambda: picture(), lambda b: read_only(b.view()), ValueError),
    "negative row stride": (lambda: picture(), lambda b: b[::-1], ValueError),
    "negative column stride": (lambda: picture(), lambda b: b[:, ::-1], ValueError),
    "zero row stride": (lambda: picture(), lambda b: as_strided(b, shape=(72, 64), strides=(0, 1)), ValueError),
    "column stride 2": (lambda: picture(h=48, w=128), lambda b: b[:, ::2], ValueError),
    "overlapping rows": (lambda: picture(), lambda b: as_strided(b, shape=(72, 64), strides=(32, 1)), ValueError),
    "Fortran order": (lambda: picture(), lambda b: np.asfortranarray(b), ValueError),
    "two planes": (lambda: picture(), lambda b: i420_planes(b)[:2], ValueError),
    "chroma of the wrong size": (lambda: picture(), lambda b: (lambda y, u, v: (y, u[:-1], v))(*i420_planes(b)),
                                 ValueError),
    "float chroma": (lambda: picture(), lambda b: (lambda y, u, v: (y, u.astype(np.float32), v))(*i420_planes(b)),
                     TypeError),
    "read-only chroma": (lambda: picture(), lambda b: (lambda y, u, v: (y, u, read_only(v.view())))(
        *i420_planes(b)), ValueError),
    "the same plane twice": (lambda: picture(), lambda b: (lambda y, u, v: (y, u, u))(*i420_planes(b)), ValueError),
    "chroma inside the luma": (lambda: picture(), lambda b: (lambda y, u, v: (y, y[:24, :32], v))(*i420_planes(b)),
                               ValueError),
}


@pytest.mark.parametrize("method", ["filter", "push"])
@pytest.mark.parametrize("case", BAD_FRAMES, ids=list(BAD_FRAMES))
def test_refused_frames_are_untouched(case, method):
    make_base, make_frame, error = BAD_FRAMES[case]
    base = make_base()
    before = base.copy()
    chain = kelvf.Chain(FULL_CHAIN, stats=True)
    with pytest.raises(error):
        getattr(chain, method)(make_frame(base))
    assert np.array_equal(base, before)
    assert chain.frame_count == 0 and chain.stats == [] and chain.held == 0
    # The chain goes on with a sound frame afterwards.
    chain.filter(picture())
    assert chain.frame_count == 1


def test_views_are_filtered_in_place_and_padding_is_kept():
    reference = kelvf.Chain(FULL_CHAIN)
    want = [reference.filter(picture(seed=s)) for s in (1, 2)]
    # The I420 array as a view into wider rows (its chroma rows then lie in
    # both halves of the array's rows), and as three planes that are views
    # into padded buffers of their own.
    wide = np.full((72, 80), 7, np.uint8)
    padded = [np.full((48, 70), 9, np.uint8), np.full((24, 40), 9, np.uint8), np.full((24, 33), 9, np.uint8)]
    c_wide, c_planes = kelvf.Chain(FULL_CHAIN), kelvf.Chain(FULL_CHAIN)
    for s, w in zip((1, 2), want):
        wide[:, 8:72] = picture(seed=s)
        view = wide[:, 8:72]
        assert c_wide.filter(view) is view
        assert np.array_equal(wide[:, 8:72], w)
        assert (wide[:, :8] == 7).all() and (wide[:, 72:] == 7).all()

        planes = tuple(p[:, 1: 1 + q.shape[1]] for p, q in zip(padded, i420_planes(picture(seed=s))))
        for p, q in zip(planes, i420_planes(picture(seed=s))):
            p[...] = q
        assert c_planes.filter(planes) is planes
        for p, q in zip(planes, i420_planes(w)):
            assert np.array_equal(p, q)
        for p, q in zip(padded, planes):
            assert (p[:, 0] == 9).all() and (p[:, 1 + q.shape[1]:] == 9).all()


def test_bad_chains_give_the_tools_message(tool):
    for text in ["sharpen=strength=9", "blur", "defog=low", "antiflicker=window=10:window=3", "defog,"]:
        with pytest.raises(ValueError) as e:
            kelvf.Chain(text)
        run = subprocess.run([tool, "-", "--vf", text], input=b"", capture_output=True)
        assert run.returncode != 0
        assert str(e.value) in run.stderr.decode(), (text, str(e.value), run.stderr)


def test_bad_options_and_settings():
    with pytest.raises(ValueError, match="range"):
        kelvf.Chain("defog", range="tv")
    c = kelvf.Chain("antiflicker,sharpen")
    with pytest.raises(ValueError, match="strength"):
        c.set(1, "strength", 5.0)
    with pytest.raises(ValueError, match="whole"):
        c.set(0, "window", 2.5)
    with pytest.raises(ValueError, match="no parameter"):
        c.set(0, "strength", 1)
    with pytest.raises(IndexError):
        c.set(2, "window", 3)
    with pytest.raises(ValueError, match="stats=True"):
        c.stats
    assert c.stages[1]["params"]["strength"] == kelvf.filters()[2]["params"][0]["default"]
    c.set(1, "strength", 1.25)
    assert c.stages[1]["params"]["strength"] == 1.25 and "strength=1.25" in c.text
    # auto, sharpen's default, back again; only where the filter chooses.
    c.set(1, "strength", "auto")
    assert c.stages[1]["params"]["strength"] == "auto" and "strength=auto" in c.text
    with pytest.raises(ValueError, match="not a number"):
        c.set(0, "window", "auto")
    with pytest.raises(ValueError, match="not a value"):
        c.set(1, "strength", "strong")
    # Sharpen cannot hold a working copy of a picture this large.
    with pytest.raises(kelvf.FilterError) as e:
        c.prepare(70000, 70000)
    assert (e.value.filter, e.value.call, e.value.status) == ("sharpen", "kel_sharpen_create", -3)
    assert e.value.meaning in str(e.value)


def uninitialised():
    """A Chain that Chain.__new__ made and no __init__ filled."""
    return kelvf.Chain.__new__(kelvf.Chain)


# Each misuse: the call, and the error that says what is wrong with it.
MISUSES = {
    "a numpy scalar": (lambda: kelvf.Chain("sharpen").filter(np.uint8(3)), ValueError,
                       "frame must be a 2-D array (rows, columns), not a scalar"),
    "a 1-D plane": (lambda: kelvf.Chain("sharpen").filter((np.zeros(4, np.uint8),) * 3), ValueError,
                    "plane Y must be a 2-D array (rows, columns), not 1-D"),
    "a size no picture has": (lambda: kelvf.Chain("sharpen").prepare(-1, -1), ValueError,
                              "a picture of -1x-1 (width and height take 1 or more)"),
    "a number too near 0": (lambda: kelvf.Chain("sharpen=strength=1e-400"), ValueError,
                            "strength=1e-400 is out of range (too near 0 to hold as a number)"),
    "filter on a chain never made": (lambda: uninitialised().filter(picture()), TypeError,
                                     "this kelvf.Chain was made by Chain.__new__ and never initialised"),
    "push on a chain never made": (lambda: uninitialised().push(picture()), TypeError, "never initialised"),
    "a property of a chain never made": (lambda: uninitialised().held, TypeError, "never initialised"),
    "len of a chain never made": (lambda: len(uninitialised()), TypeError, "never initialised"),
}


@pytest.mark.parametrize("case", MISUSES, ids=list(MISUSES))
def test_misuses_say_what_is_wrong(case):
    call, error, message = MISUSES[case]
    with pytest.raises(error) as e:
        call()
    assert message in str(e.value)
