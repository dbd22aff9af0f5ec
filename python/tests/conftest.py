# SPDX-License-Identifier: BSD-2-Clause
"""Fixtures: a short H.264 clip made from a real photograph, its decoded
pictures, and the kelvf tool run on those same pictures as the reference."""
import glob
import os
import shutil
import subprocess

import av
import numpy as np
import pytest

import kelvf

# Every filter, with anti-flicker's temporal smoothing and the motion-blur
# history carrying state from picture to picture.
FULL_CHAIN = "antiflicker=window=8:threshold=6,defog=low=10:high=90,sharpen=strength=0.5,motionblur"


def run(args, **kw):
    """subprocess.run with a time limit: a child that hangs (ffmpeg, the
    tool, an encoder's threads) fails its test with the command named
    instead of stalling the whole suite."""
    kw.setdefault("timeout", 300)
    return subprocess.run(args, **kw)


def photograph(name="*"):
    found = sorted(glob.glob(f"/usr/share/wallpapers/{name}/contents/images/640x480.jpg"))
    if not found:
        pytest.fail("no photograph under /usr/share/wallpapers (plasma-workspace-wallpapers installs them)")
    return found[0]


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """An H.264 clip: a slow zoom into a photograph with flickering brightness."""
    if not shutil.which("ffmpeg"):
        pytest.fail("ffmpeg is missing (scripts/packages.txt installs it)")
    path = tmp_path_factory.mktemp("clip") / "zoom.mp4"
    vf = ("scale=640:480,zoompan=z='1+0.004*on':d=1:s=320x240:fps=25,"
          "eq=eval=frame:brightness='0.06*sin(2.1*n)':contrast=0.8")
    run(["ffmpeg", "-v", "error", "-loop", "1", "-i", photograph(), "-vf", vf, "-frames:v", "24",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", str(path)], check=True)
    return path


@pytest.fixture(scope="session")
def decoded(clip):
    """The clip's pictures as PyAV decodes them, (h * 3 // 2, w) I420 arrays."""
    with av.open(str(clip)) as container:
        return [f.to_ndarray(format="yuv420p") for f in container.decode(video=0)]


# The first frame of the second scene of two_scenes.
CUT = 12


@pytest.fixture(scope="session")
def two_scenes():
    """Two scenes of CUT pictures each, slow zooms into two photographs,
    with a hard cut between them and brightness flicker over both: raw
    (h * 3 // 2, w) I420 arrays, as the tool reads them."""
    if not shutil.which("ffmpeg"):
        pytest.fail("ffmpeg is missing (scripts/packages.txt installs it)")
    w, h = 256, 192
    zoom = f"scale=640:480,zoompan=z='1+0.005*on':d=1:s={w}x{h}:fps=25,trim=end_frame={CUT},setpts=N/25/TB"
    graph = (f"[0]{zoom}[a];[1]{zoom}[b];[a][b]concat=n=2,"
             "eq=eval=frame:brightness='0.05*sin(1.9*n)',format=yuv420p")
    made = run(["ffmpeg", "-v", "error", "-loop", "1", "-i", photograph("BytheWater"), "-loop", "1",
                "-i", photograph("Kite"), "-filter_complex", graph, "-frames:v", str(2 * CUT),
                "-f", "rawvideo", "-"], check=True, capture_output=True)
    frames = np.frombuffer(made.stdout, np.uint8).reshape(-1, h * 3 // 2, w)
    assert len(frames) == 2 * CUT
    return [f.copy() for f in frames]


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("KELVF_TOOL")
    if not path:
        pytest.skip("KELVF_TOOL names no kelvf tool (ctest sets it)")
    return path


def run_tool(tool, planes_per_frame, width, height, chain, tmp_path, extra=()):
    """The tool's output for raw I420 pictures, as one bytes object, and its
    statistics CSV."""
    src, dst, stats = tmp_path / "in.yuv", tmp_path / "out.yuv", tmp_path / "stats.csv"
    with open(src, "wb") as f:
        for planes in planes_per_frame:
            for p in planes:
                f.write(np.ascontiguousarray(p).tobytes())
    run([tool, str(src), "-q", "--size", f"{width}x{height}", "--raw", "--vf", chain,
                    "--stats", str(stats), "-o", str(dst), *extra], check=True)
    return dst.read_bytes(), stats.read_text()


def i420_planes(frame):
    """Y, U and V views of a contiguous (h * 3 // 2, w) I420 array."""
    h, w = frame.shape[0] * 2 // 3, frame.shape[1]
    flat = frame.reshape(-1)
    y = flat[: h * w].reshape(h, w)
    u = flat[h * w: h * w * 5 // 4].reshape(h // 2, w // 2)
    v = flat[h * w * 5 // 4:].reshape(h // 2, w // 2)
    return y, u, v
