#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Measures the kelvf filters on clips made from real photographs.

Every clip has a clean truth: a slow pan over a photograph (optionally with a
moving object, hard cuts or a fade), and a known degradation of it (brightness
flicker, haze, blur with noise, noise). Each filter runs through the kelvf tool
over a grid of parameters, FFmpeg's nearest filters over a grid of theirs, and
every output is scored with PSNR-Y and SSIM-Y against the clean truth.

    /usr/bin/python3 tools/measure/measure.py --kelvf build/m/tools/kelvf/kelvf
    /usr/bin/python3 tools/measure/measure.py --only sharpen,defog --json out.json
    /usr/bin/python3 tools/measure/measure.py --write-clips DIR   # the clips as Y4M

Needs numpy, ffmpeg and the photographs of Debian's plasma-workspace-wallpapers.
A developer tool, not a test: a full run takes a few minutes.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

WALLPAPERS = '/usr/share/wallpapers'
# Varied photographs: a harbour at dusk (fine detail, deep shadows), a
# forest path (texture everywhere), moss from above (dense high-contrast
# detail), a grey pier in fog (smooth, low contrast).
PHOTOS = ['EveningGlow', 'Path', 'OneStandsOut', 'ColdRipple']
SPRITE = 'FallenLeaf'  # the moving object is a disc cut from this one

WIDTH, HEIGHT, FRAMES, RATE = 640, 360, 60, 25


# ---------------------------------------------------------------- clips

def photo_file(name):
    d = os.path.join(WALLPAPERS, name, 'contents', 'images')
    files = sorted(os.listdir(d), key=lambda f: -int(f.split('x')[0]))
    # The largest landscape picture; the portrait ones are for phones.
    for f in files:
        w, h = f.split('.')[0].split('x')
        if int(w) > int(h):
            return os.path.join(d, f)
    return os.path.join(d, files[0])


def load_photo(name, width, height):
    """The photograph scaled to cover width x height and cropped, as RGB."""
    vf = (f'scale={width}:{height}:force_original_aspect_ratio=increase:flags=lanczos,'
          f'crop={width}:{height}')
    raw = subprocess.run(['ffmpeg', '-loglevel', 'error', '-i', photo_file(name), '-vf', vf,
                          '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                         check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, np.uint8).reshape(height, width, 3).astype(np.float32)


def rgb_to_yuv(rgb):
    """Full-range BT.601 (the JPEG matrix), chroma averaged over 2 x 2 blocks."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    u = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    v = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b

    def half(p):
        return 0.25 * (p[..., 0::2, 0::2] + p[..., 1::2, 0::2] + p[..., 0::2, 1::2] + p[..., 1::2, 1::2])
    return y, half(u), half(v)


class Clip:
    """Float planes y (n, H, W), u and v (n, H/2, W/2), the cut list (first
    frames of new scenes) and the fades (first frame, length)."""

    def __init__(self, y, u, v, cuts=(), fades=()):
        self.y, self.u, self.v, self.cuts, self.fades = y, u, v, list(cuts), list(fades)

    @property
    def frames(self):
        return self.y.shape[0]

    def copy(self):
        return Clip(self.y.copy(), self.u.copy(), self.v.copy(), self.cuts, self.fades)

    def quantised(self):
        q = lambda p: np.clip(np.rint(p), 0, 255).astype(np.uint8)
        return Clip(q(self.y), q(self.u), q(self.v), self.cuts, self.fades)


def pan(photo, frames=FRAMES, width=WIDTH, height=HEIGHT, dx=2, dy=0.5):
    """A slow pan: a width x height window moving dx, dy pixels a frame
    (whole pixels, so the truth is the photograph itself, not a resampling)
    over the photograph scaled to leave room for the path."""
    big_w = width + int(np.ceil(dx * (frames - 1))) + 2
    big_h = max(height + int(np.ceil(dy * (frames - 1))) + 2, big_w * height // width)
    rgb = load_photo(photo, big_w, big_h)
    out = [rgb[int(dy * t):int(dy * t) + height, int(dx * t):int(dx * t) + width] for t in range(frames)]
    y, u, v = rgb_to_yuv(np.stack(out))
    return Clip(y, u, v)


def join(scenes, fade=0):
    """Scenes one after another with hard cuts, or with a crossfade of
    `fade` frames taken out of the end of each scene and the start of the next."""
    y, u, v = [scenes[0].y], [scenes[0].u], [scenes[0].v]
    cuts, fades = list(scenes[0].cuts), list(scenes[0].fades)
    for s in scenes[1:]:
        at = sum(p.shape[0] for p in y)
        if fade:
            a = np.linspace(0, 1, fade + 2, dtype=np.float32)[1:-1, None, None]
            for planes, new in ((y, s.y), (u, s.u), (v, s.v)):
                tail = planes[-1][-fade:]
                planes[-1] = planes[-1][:-fade]
                planes.append((1 - a) * tail + a * new[:fade])
                planes.append(new[fade:])
            at -= fade
            fades.append((at, fade))
        else:
            y.append(s.y)
            u.append(s.u)
            v.append(s.v)
            cuts.append(at)
        cuts += [at + c for c in s.cuts]
        fades += [(at + f, n) for f, n in s.fades]
    return Clip(np.concatenate(y), np.concatenate(u), np.concatenate(v), cuts, fades)


def with_object(clip, sprite=SPRITE, radius=48, speed=6):
    """A textured disc, cut from another photograph, crossing the picture
    on a gentle curve (part of the clean truth)."""
    n, h, w = clip.y.shape
    d = 2 * radius
    sy, su, sv = rgb_to_yuv(load_photo(sprite, d, d))
    yy, xx = np.mgrid[0:d, 0:d]
    inside = (xx - radius + 0.5) ** 2 + (yy - radius + 0.5) ** 2 < radius ** 2
    c = clip.copy()
    for t in range(n):
        x0 = (20 + speed * t) % (w - d)
        y0 = int(h / 2 - radius + h / 5 * np.sin(t / 9))
        x0, y0 = int(x0) & ~1, y0 & ~1
        c.y[t, y0:y0 + d, x0:x0 + d][inside] = sy[inside]
        ci = inside[0::2, 0::2]
        c.u[t, y0 // 2:(y0 + d) // 2, x0 // 2:(x0 + d) // 2][ci] = su[ci]
        c.v[t, y0 // 2:(y0 + d) // 2, x0 // 2:(x0 + d) // 2][ci] = sv[ci]
    return c


# ---------------------------------------------------------------- degradations

def flicker(clip, amount, seed=1):
    """Each frame's luma times 1 + a uniform draw in -amount..+amount (0.3 is
    +-30 %), as a light source or an auto-exposure would; clipped at 255."""
    g = 1 + amount * np.random.default_rng(seed).uniform(-1, 1, clip.frames).astype(np.float32)
    c = clip.copy()
    c.y *= g[:, None, None]
    return c


def haze(clip, veil, airlight):
    """A grey veil: every sample moved toward `airlight` by the share `veil`,
    the colour toward grey by the same share."""
    c = clip.copy()
    c.y = (1 - veil) * c.y + veil * airlight
    c.u = 128 + (1 - veil) * (c.u - 128)
    c.v = 128 + (1 - veil) * (c.v - 128)
    return c


def gaussian_kernel(sigma):
    r = max(1, int(np.ceil(3 * sigma)))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    return (k / k.sum()).astype(np.float32)


def filter_separable(p, k, mode='same'):
    """p (..., H, W) filtered along both picture axes; 'same' repeats the
    edges, 'valid' keeps only the fully covered samples."""
    r = len(k) // 2
    for axis in (-2, -1):
        p = np.swapaxes(p, axis, -1)
        if mode == 'same':
            p = np.pad(p, [(0, 0)] * (p.ndim - 1) + [(r, r)], mode='edge')
        n = p.shape[-1] - 2 * r
        acc = k[0] * p[..., 0:n]
        for i in range(1, len(k)):
            acc += k[i] * p[..., i:i + n]
        p = np.swapaxes(acc, axis, -1)
    return np.ascontiguousarray(p)


def blur(clip, sigma):
    c = clip.copy()
    k = gaussian_kernel(sigma)
    c.y = filter_separable(c.y, k)
    kc = gaussian_kernel(sigma / 2)
    c.u, c.v = filter_separable(c.u, kc), filter_separable(c.v, kc)
    return c


def noise(clip, sigma, seed=2):
    """Gaussian noise, new in every frame, sigma on luma and sigma / 2 on chroma."""
    rng = np.random.default_rng(seed)
    c = clip.copy()
    c.y += rng.normal(0, sigma, c.y.shape).astype(np.float32)
    c.u += rng.normal(0, sigma / 2, c.u.shape).astype(np.float32)
    c.v += rng.normal(0, sigma / 2, c.v.shape).astype(np.float32)
    return c


# ---------------------------------------------------------------- Y4M

def write_y4m(path, clip, rate=RATE):
    q = clip.quantised()
    n, h, w = q.y.shape
    with open(path, 'wb') as f:
        f.write(f'YUV4MPEG2 W{w} H{h} F{rate}:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n'.encode())
        for t in range(n):
            f.write(b'FRAME\n')
            f.write(q.y[t].tobytes())
            f.write(q.u[t].tobytes())
            f.write(q.v[t].tobytes())


def read_y4m_luma(data):
    """The luma planes of a 4:2:0 Y4M stream, as uint8 (n, H, W)."""
    end = data.index(b'\n')
    tags = data[:end].split()
    w = int(next(t[1:] for t in tags if t.startswith(b'W')))
    h = int(next(t[1:] for t in tags if t.startswith(b'H')))
    size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    frames, at = [], end + 1
    while at < len(data):
        at = data.index(b'\n', at) + 1  # FRAME and its parameters
        frames.append(np.frombuffer(data, np.uint8, w * h, at).reshape(h, w))
        at += size
    return np.stack(frames)


# ---------------------------------------------------------------- scores

def psnr(ref, out):
    """PSNR-Y in dB over the whole clip (from the mean squared error of all
    its samples, as FFmpeg's psnr filter reports its average)."""
    mse = np.mean((ref.astype(np.float64) - out.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse)


SSIM_KERNEL = gaussian_kernel(1.5)[2:-2]  # 11 taps, sigma 1.5


def ssim(ref, out, step=3):
    """Mean SSIM-Y (11 x 11 Gaussian window, sigma 1.5, K1 0.01, K2 0.03)
    over every `step`-th frame: the window is most of a run's time."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    f = lambda p: filter_separable(p, SSIM_KERNEL, 'valid')
    total = 0.0
    ref, out = ref[::step], out[::step]
    for t in range(0, ref.shape[0], 8):
        x, y = ref[t:t + 8].astype(np.float32), out[t:t + 8].astype(np.float32)
        mx, my = f(x), f(y)
        sxx, syy, sxy = f(x * x) - mx * mx, f(y * y) - my * my, f(x * y) - mx * my
        m = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
        total += float(m.mean(axis=(1, 2)).sum())
    return total / ref.shape[0]


def scores(ref, out, frames=None):
    if frames is not None:
        ref, out = ref[frames], out[frames]
    return psnr(ref, out), ssim(ref, out)


# ---------------------------------------------------------------- runners

class Runner:
    def __init__(self, kelvf, workdir, jobs):
        self.kelvf, self.dir = kelvf, workdir
        self.pool = concurrent.futures.ThreadPoolExecutor(jobs)

    def kelvf_luma(self, path, chain):
        cmd = [self.kelvf, path, '-o', '-', '-q'] + (['--vf', chain] if chain else [])
        return read_y4m_luma(subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout)

    def ffmpeg_luma(self, path, vf):
        # The explicit range: FFmpeg would otherwise convert RGB filters' output
        # (normalize) back to limited range.
        cmd = ['ffmpeg', '-loglevel', 'error', '-i', path, '-vf', vf + ',scale=out_range=full,format=yuv420p',
               '-f', 'yuv4mpegpipe', '-strict', '-1', '-']
        return read_y4m_luma(subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout)

    def grid(self, tool, clips, settings, selections=None):
        """{setting: [(psnr, ssim) per clip]} for every setting on every clip
        (clips: [(path, clean luma)]); with selections ({name: frames to
        score}), one such result per selection, from the same runs."""
        run = self.kelvf_luma if tool == 'kelvf' else self.ffmpeg_luma
        sel = selections or {'': None}

        def one(path, ref, s):
            out = run(path, s)
            return {k: scores(ref, out, f) for k, f in sel.items()}
        jobs = {(s, i): self.pool.submit(one, p, ref, s) for s in settings for i, (p, ref) in enumerate(clips)}
        res = {k: {s: [jobs[(s, i)].result()[k] for i in range(len(clips))] for s in settings} for k in sel}
        return res if selections else res['']


def mean_scores(per_clip):
    return float(np.mean([p for p, _ in per_clip])), float(np.mean([s for _, s in per_clip]))


def table(title, results, label='setting'):
    """A Markdown table: one row per setting, the mean over the clips."""
    lines = [f'\n### {title}\n', f'| {label} | PSNR-Y dB | SSIM-Y |', '|---|---|---|']
    for s, per_clip in results.items():
        p, q = mean_scores(per_clip)
        lines.append(f'| {"`" + s + "`" if s else "(the degraded input)"} | {p:.2f} | {q:.4f} |')
    return '\n'.join(lines)


def best(results):
    return max(results.items(), key=lambda kv: mean_scores(kv[1])[0])


# ---------------------------------------------------------------- experiments

class Clips:
    """Degraded clips written once into the work folder, with their clean luma."""

    def __init__(self, workdir):
        self.dir, self.made, self.scenes = workdir, {}, {}

    def scene(self, photo, frames):
        if (photo, frames) not in self.scenes:
            self.scenes[(photo, frames)] = pan(photo, frames)
        return self.scenes[(photo, frames)]

    def get(self, name, photo, make_clean, degrade, frames):
        key = (name, photo)
        if key not in self.made:
            clean = make_clean(self.scene(photo, frames))
            path = os.path.join(self.dir, f'{name}-{photo}.y4m')
            write_y4m(path, degrade(clean))
            self.made[key] = (path, clean.quantised().y)
        return self.made[key]

    def set(self, name, make_clean, degrade, frames=FRAMES):
        return [self.get(name, p, make_clean, degrade, frames) for p in PHOTOS]


def same(c):
    return c


def experiment_sharpen(r, clips, out):
    for sb, sn in ((0.7, 2), (1.0, 2), (1.0, 1), (1.5, 4)):
        label = f'blur sigma {sb:g}, noise sigma {sn:g}'
        cs = clips.set(f'blurnoise-{sb}-{sn}', same, lambda c, sb=sb, sn=sn: noise(blur(c, sb), sn))
        ours = r.grid('kelvf', cs, [''] + [f'sharpen=strength={s:g}' for s in
                                          (0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.5, 0.75, 1.0)])
        theirs = r.grid('ffmpeg', cs, [f'unsharp=lx={m}:ly={m}:la={a:g}' for m in (3, 5, 7, 9, 13)
                                       for a in (0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5)])
        out(f'sharpen, {label}', ours, theirs, 'sharpen')


def lighting_change(clip):
    """The light itself going down by 40 % over two seconds in the middle of
    the clip, as when the sun goes behind a cloud: part of the truth, which
    a long window follows late."""
    n = clip.frames
    k = np.clip((np.arange(n) - n / 3) / 50, 0, 1)
    c = clip.copy()
    c.y *= (1 - 0.4 * k).astype(np.float32)[:, None, None]
    return c


AF_FRAMES = 120
# The filter restarts at the first frame of a stream as at a cut; the
# scores away from the start leave out the first second.
AF_SELECTIONS = {'all frames': None, 'away from the start (frames 25 on)': slice(25, None)}


def experiment_antiflicker(r, clips, out):
    settings = [f'antiflicker=window={w}:threshold={t}' for w in (1, 3, 5, 7, 10, 15, 20, 30, 50)
                for t in (0, 4, 8, 16)]
    ff = [f'deflicker=size={s}:mode={m}' for s in (3, 5, 7, 10, 15, 20, 30, 50)
          for m in ('am', 'gm', 'hm', 'qm', 'median')]
    for label, name, clean, amount in (
            ('pan, flicker +-30 %', 'flicker30', same, 0.3),
            ('pan, flicker +-10 %', 'flicker10', same, 0.1),
            ('pan and moving object, flicker +-30 %', 'object-flicker30', with_object, 0.3),
            ('pan, the light falling by 40 % over 2 s, flicker +-10 %', 'lighting-flicker10', lighting_change, 0.1)):
        cs = clips.set(name, clean, lambda c, a=amount: flicker(c, a), AF_FRAMES)
        ours = r.grid('kelvf', cs, [''] + settings, AF_SELECTIONS)
        theirs = r.grid('ffmpeg', cs, ff, AF_SELECTIONS)
        for sel in AF_SELECTIONS:
            out(f'anti-flicker, {label}, {sel}', ours[sel], theirs[sel], f'anti-flicker, {sel}')


def experiment_defog(r, clips, out):
    settings = [f'defog=low={lo}:high={hi}' for lo, hi in
                ((0, 99), (1, 99), (2, 98), (3, 97), (5, 95), (10, 90), (20, 80), (30, 70), (49, 51),
                 (0, 90), (1, 100), (10, 100), (5, 100), (0, 95))]
    normalize = [f'normalize=independence={i:g}:strength={s:g}' for i in (0, 1) for s in (0.25, 0.5, 0.75, 1)]
    eq = [f'eq=contrast={c:g}:brightness={b:g}' for c in (1.25, 1.5, 1.75, 2.0, 2.5)
          for b in (-0.3, -0.25, -0.2, -0.15, -0.1, -0.05, 0, 0.05)]
    for label, name, veil, air, sigma in (
            ('veil 0.4 toward 200 (light fog)', 'haze-0.4-200', 0.4, 200, 0),
            ('veil 0.5 toward 128 (grey haze)', 'haze-0.5-128', 0.5, 128, 0),
            ('veil 0.4 toward 200, moving object, noise sigma 2', 'object-haze-0.4-200-noise2', 0.4, 200, 2)):
        # With noise and an object coming and going, the few extreme samples
        # that narrow clip points follow change from frame to frame.
        cs = clips.set(name, with_object if sigma else same,
                       lambda c, v=veil, a=air, n=sigma: noise(haze(c, v, a), n) if n else haze(c, v, a))
        out(f'defog, {label}', r.grid('kelvf', cs, [''] + settings),
            r.grid('ffmpeg', cs, normalize + eq), 'defog')


def experiment_motionblur(r, clips, out):
    weights = [''] + [f'motionblur=weight={w}' for w in (1, 8, 16, 24, 32, 43, 48, 64, 80, 96, 112, 127)]
    tmix = [f'tmix=frames={n}' for n in (2, 3, 4, 6)]
    for label, name, degrade in (('pan and moving object, no noise (the cost of the trail)', 'object', same),
                                 ('pan and moving object, noise sigma 4', 'object-noise4', lambda c: noise(c, 4))):
        cs = clips.set(name, with_object, degrade)
        out(f'motion blur, {label}', r.grid('kelvf', cs, weights), r.grid('ffmpeg', cs, tmix))


EXPERIMENTS = {'sharpen': experiment_sharpen, 'antiflicker': experiment_antiflicker,
               'defog': experiment_defog, 'motionblur': experiment_motionblur}


def write_clips(folder):
    """The clips for other measurements (scene cuts, range), clean and degraded."""
    os.makedirs(folder, exist_ok=True)
    a, b = pan(PHOTOS[0]), pan(PHOTOS[1])
    cut = join([a, b])
    write_y4m(os.path.join(folder, 'cut-clean.y4m'), cut)
    write_y4m(os.path.join(folder, 'cut-flicker30.y4m'), flicker(cut, 0.3))
    fade = join([a, b], fade=12)
    write_y4m(os.path.join(folder, 'fade-clean.y4m'), fade)
    write_y4m(os.path.join(folder, 'fade-flicker30.y4m'), flicker(fade, 0.3))
    with open(os.path.join(folder, 'cuts.json'), 'w') as f:
        json.dump({'cut-*.y4m': {'cuts': cut.cuts}, 'fade-*.y4m': {'fades': fade.fades}}, f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--kelvf', default='build/m/tools/kelvf/kelvf', help='the kelvf tool to measure')
    ap.add_argument('--only', default=','.join(EXPERIMENTS), help='comma-separated: ' + ', '.join(EXPERIMENTS))
    ap.add_argument('--jobs', type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument('--json', help='also write every score here')
    ap.add_argument('--write-clips', metavar='DIR', help='write clips with hard cuts and a fade, and stop')
    args = ap.parse_args()
    if args.write_clips:
        write_clips(args.write_clips)
        return
    record = {}
    print(f'clips: {WIDTH}x{HEIGHT}, {FRAMES} frames at {RATE} fps, full range, pans of 2 px and 0.5 px a frame '
          f'over {", ".join(PHOTOS)}; scores are means over the {len(PHOTOS)} clips')

    groups = {}

    def out(title, ours, theirs, group=None):
        """Prints one clip set's tables; sets of one group are also summed
        up: the mean over all their clips is what a default is chosen by."""
        print(table(title + ': kelvf', ours))
        print(table(title + ': FFmpeg', theirs))
        (s, sc), (fs, fsc) = best(ours), best(theirs)
        print(f'\nbest kelvf: `{s}` {mean_scores(sc)[0]:.2f} dB; best FFmpeg: `{fs}` {mean_scores(fsc)[0]:.2f} dB')
        sys.stdout.flush()
        record[title] = {'kelvf': ours, 'ffmpeg': theirs}
        if group:
            for tool, res in (('kelvf', ours), ('FFmpeg', theirs)):
                g = groups.setdefault((group, tool), {})
                for k, v in res.items():
                    g[k] = g.get(k, []) + v

    def summaries():
        for (group, tool), res in groups.items():
            print(table(f'{group}: {tool}, mean over every clip set', res))
            s, sc = best(res)
            print(f'\nbest {tool}: `{s}` {mean_scores(sc)[0]:.2f} dB')
        groups.clear()

    with tempfile.TemporaryDirectory() as tmp:
        r, clips = Runner(args.kelvf, tmp, args.jobs), Clips(tmp)
        for name in args.only.split(','):
            EXPERIMENTS[name](r, clips, out)
            summaries()
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(record, f, indent=1)


if __name__ == '__main__':
    main()
