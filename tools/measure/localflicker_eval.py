#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Measures local flicker on real moving footage with synthetic flicker.

The clean truth is real footage as decoded: a fixed camera over a hall with
people walking (vtest.avi) and a handheld shot (box.mp4), both from Debian's
opencv-doc package. On top of it go rolling bands (moving through the
picture, or pulsing in place), one flickering lamp lighting the right third,
whole-picture flicker, or nothing. Each clip runs through the kelvf tool
(localflicker, anti-flicker) and FFmpeg's deflicker over a grid of settings;
every output is scored with PSNR-Y and SSIM-Y against the truth, over the
whole picture and inside a motion mask taken from the truth (the samples
that differ from the clip's temporal median by more than 12 levels, grown
by 8 samples).

    /usr/bin/python3 tools/measure/localflicker_eval.py --kelvf build/ci/release/tools/kelvf/kelvf \\
        --footage DIR      # DIR holds vtest.avi and box.mp4 (see docs/localflicker.md)
    ... --write-strip DIR  # also the moving-band clip as Y4M, for the picture strip

Needs numpy and ffmpeg. A developer tool, not a test: a run takes minutes.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Clip, Runner, filter_separable, gaussian_kernel, read_y4m_luma, write_y4m  # noqa: E402

FRAMES = 60
RATE = 25
# (file, first frame, label)
FOOTAGE = [('vtest.avi', 0, 'hall, people walking'), ('vtest.avi', 400, 'hall, later'),
           ('box.mp4', 100, 'handheld')]


def decode(path, first, frames=FRAMES):
    """Planes of `frames` pictures from `first` on, as float (y, u, v)."""
    probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v', '-show_entries',
                            'stream=width,height', '-of', 'csv=p=0', path],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.split(',')
    w, h = int(probe[0]), int(probe[1])
    raw = subprocess.run(['ffmpeg', '-loglevel', 'error', '-i', path, '-vf', f'select=gte(n\\,{first})',
                          '-vsync', '0', '-frames:v', str(frames), '-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-'],
                         check=True, stdout=subprocess.PIPE).stdout
    size = w * h + 2 * (w // 2) * (h // 2)
    n = len(raw) // size
    a = np.frombuffer(raw[:n * size], np.uint8).reshape(n, size)
    y = a[:, :w * h].reshape(n, h, w).astype(np.float32)
    u = a[:, w * h:w * h + (w // 2) * (h // 2)].reshape(n, h // 2, w // 2).astype(np.float32)
    v = a[:, w * h + (w // 2) * (h // 2):].reshape(n, h // 2, w // 2).astype(np.float32)
    return Clip(y, u, v)


# ---------------------------------------------------------------- flicker

def with_gain(clip, g):
    c = clip.copy()
    c.y = c.y * g
    return c


def bands(clip, period, amount, drift):
    """Rolling bands: luma times 1 + amount sin(2 pi (row / period - drift t)),
    the bands moving by `drift` periods a picture (0.0 with pulse set: still)."""
    n, h, _ = clip.y.shape
    t = np.arange(n, dtype=np.float32)[:, None, None]
    rows = np.arange(h, dtype=np.float32)[None, :, None]
    return with_gain(clip, 1 + amount * np.sin(2 * np.pi * (rows / period - drift * t)))


def still_bands(clip, period, amount, rate=0.29):
    """Bands that stay where they are and pulse: 1 + amount sin(2 pi row /
    period) sin(2 pi rate t)."""
    n, h, _ = clip.y.shape
    t = np.arange(n, dtype=np.float32)[:, None, None]
    rows = np.arange(h, dtype=np.float32)[None, :, None]
    return with_gain(clip, 1 + amount * np.sin(2 * np.pi * rows / period) * np.sin(2 * np.pi * rate * t))


def lamp(clip, amount, seed=3):
    """One lamp lighting the right third (its edge a ramp of 48 samples),
    its light each picture 1 + a uniform draw in -amount..+amount."""
    n, _, w = clip.y.shape
    draw = np.random.default_rng(seed).uniform(-1, 1, n).astype(np.float32)[:, None, None]
    cols = np.arange(w, dtype=np.float32)
    reach = np.clip((cols - (2 * w / 3 - 24)) / 48, 0, 1)[None, None, :]
    return with_gain(clip, 1 + amount * draw * reach)


def whole(clip, amount, seed=1):
    draw = np.random.default_rng(seed).uniform(-1, 1, clip.frames).astype(np.float32)
    return with_gain(clip, (1 + amount * draw)[:, None, None])


CASES = [
    ('bands moving, period H/2, +-15 %', lambda c: bands(c, c.y.shape[1] / 2, 0.15, 0.13)),
    ('bands moving, period H/4, +-15 %', lambda c: bands(c, c.y.shape[1] / 4, 0.15, 0.13)),
    ('bands moving, period H/3, +-5 %', lambda c: bands(c, c.y.shape[1] / 3, 0.05, 0.31)),
    ('bands moving, period H/3, +-30 %', lambda c: bands(c, c.y.shape[1] / 3, 0.30, 0.07)),
    ('bands still, period H/3, +-15 %', lambda c: still_bands(c, c.y.shape[1] / 3, 0.15)),
    ('lamp on the right third, +-30 %', lambda c: lamp(c, 0.3)),
    ('whole picture, +-30 %', lambda c: whole(c, 0.3)),
    ('none', lambda c: c),
]


# ---------------------------------------------------------------- scores

SSIM_KERNEL = gaussian_kernel(1.5)[2:-2]  # 11 taps, sigma 1.5, as measure.py
SSIM_EDGE = len(SSIM_KERNEL) // 2


def ssim_map(ref, out):
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    f = lambda p: filter_separable(p, SSIM_KERNEL, 'valid')
    x, y = ref.astype(np.float32), out.astype(np.float32)
    mx, my = f(x), f(y)
    sxx, syy, sxy = f(x * x) - mx * mx, f(y * y) - my * my, f(x * y) - mx * my
    return ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))


def motion_mask(truth):
    """Samples that differ from the clip's temporal median by more than 12
    levels, grown by 8 samples each way."""
    moving = np.abs(truth - np.median(truth, axis=0)) > 12
    grown = moving.copy()
    for axis in (1, 2):
        acc = grown.copy()
        for s in range(1, 9):
            acc |= np.roll(grown, s, axis) | np.roll(grown, -s, axis)
        grown = acc
    return grown


def score(ref, out, mask):
    """(PSNR-Y, SSIM-Y, PSNR-Y in the mask, SSIM-Y in the mask); SSIM on
    every third picture."""
    e = (ref.astype(np.float64) - out.astype(np.float64)) ** 2
    p = lambda mse: 99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse)
    s_all, s_in, n_in = 0.0, 0.0, 0
    for t in range(0, ref.shape[0], 3):
        m = ssim_map(ref[t], out[t])
        s_all += float(m.mean())
        inner = mask[t, SSIM_EDGE:-SSIM_EDGE, SSIM_EDGE:-SSIM_EDGE]
        s_in += float(m[inner].sum())
        n_in += int(inner.sum())
    frames = len(range(0, ref.shape[0], 3))
    return (p(e.mean()), s_all / frames, p(e[mask].mean()) if mask.any() else 99.0,
            s_in / n_in if n_in else 1.0)


# ---------------------------------------------------------------- runs

LOCAL = [f'localflicker=window={w}:block={b}' for w in (8, 10, 20) for b in (0, 32)]
ANTI = [f'antiflicker=window={w}:threshold=0' for w in (5, 10, 20)]
FFMPEG = [f'deflicker=size={s}:mode={m}' for s in (3, 5, 10, 20, 30) for m in ('am', 'gm', 'median')]


def run_case(r, tmp, clips, name, make):
    """{method: [score tuple per clip]}."""
    inputs = []
    for i, (clean, mask) in enumerate(clips):
        path = os.path.join(tmp, f'{name.replace(" ", "_").replace("/", "")}-{i}.y4m')
        degraded = make(clean)
        write_y4m(path, degraded, RATE)
        inputs.append((path, np.clip(np.rint(clean.y), 0, 255).astype(np.uint8), mask,
                       np.clip(np.rint(degraded.y), 0, 255).astype(np.uint8)))

    def grid(tool, settings):
        run = r.kelvf_luma if tool == 'kelvf' else r.ffmpeg_luma
        jobs = {(s, i): r.pool.submit(lambda p, ref, m, s=s: score(ref, run(p, s), m), p, ref, m)
                for s in settings for i, (p, ref, m, _) in enumerate(inputs)}
        return {s: [jobs[(s, i)].result() for i in range(len(inputs))] for s in settings}

    res = {'input': [score(ref, deg, m) for _, ref, m, deg in inputs]}
    res.update(grid('kelvf', LOCAL + ANTI))
    res.update(grid('ffmpeg', FFMPEG))
    return res


def means(per_clip):
    return [float(np.mean([s[k] for s in per_clip])) for k in range(4)]


def pick(res, prefix):
    """The setting of a method with the best mean PSNR-Y."""
    cands = {k: v for k, v in res.items() if k.startswith(prefix)}
    return max(cands.items(), key=lambda kv: means(kv[1])[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--kelvf', default='build/ci/release/tools/kelvf/kelvf')
    ap.add_argument('--footage', required=True, help='folder with vtest.avi and box.mp4')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--only', help='run only the cases whose label contains this')
    ap.add_argument('--default', default='localflicker=window=10:block=0', help='the default setting shown')
    ap.add_argument('--scene-cuts', action='store_true',
                    help="keep the tool's scene-cut detection on (off by default: it takes a lamp's jumps for cuts)")
    ap.add_argument('--write-strip', metavar='DIR', help='write the strip clip (moving bands) as Y4M there')
    args = ap.parse_args()
    clips = []
    for f, first, _ in FOOTAGE:
        c = decode(os.path.join(args.footage, f), first)
        clips.append((c, motion_mask(c.y)))
    if args.write_strip:
        write_y4m(os.path.join(args.write_strip, 'localflicker.y4m'), bands(clips[0][0], 576 / 4, 0.15, 0.13), RATE)
        return
    print(f'clips: {", ".join(f"{f} from picture {a} ({label})" for f, a, label in FOOTAGE)}; {FRAMES} pictures '
          f'each; motion mask covers {np.mean([m.mean() for _, m in clips]) * 100:.1f} % of the samples')
    with tempfile.TemporaryDirectory() as tmp:
        r = Runner(args.kelvf, tmp, args.jobs)
        if not args.scene_cuts:
            r.kelvf_luma = lambda path, chain: read_y4m_luma(subprocess.run(
                [args.kelvf, path, '-o', '-', '-q', '--no-scene-cuts', '--vf', chain],
                check=True, stdout=subprocess.PIPE).stdout)
        for name, make in CASES:
            if args.only and args.only not in name:
                continue
            res = run_case(r, tmp, clips, name, make)
            rows = [('input', 'the input', res['input'])]
            rows.append(('ours, default', f'`{args.default}`', res[args.default]))
            s, v = pick(res, 'localflicker')
            rows.append(('ours, best', f'`{s}`', v))
            rows.append(('anti-flicker, default', '`antiflicker`', res['antiflicker=window=10:threshold=0']))
            s, v = pick(res, 'antiflicker')
            rows.append(('anti-flicker, best', f'`{s}`', v))
            s, v = pick(res, 'deflicker')
            rows.append(('FFmpeg deflicker, best', f'`{s}`', v))
            print(f'\n### {name}\n')
            print('| method | setting | PSNR-Y | SSIM-Y | PSNR-Y moving | SSIM-Y moving |')
            print('|---|---|---|---|---|---|')
            for label, setting, v in rows:
                m = means(v)
                print(f'| {label} | {setting} | {m[0]:.2f} | {m[1]:.4f} | {m[2]:.2f} | {m[3]:.4f} |')
            sys.stdout.flush()


if __name__ == '__main__':
    main()
