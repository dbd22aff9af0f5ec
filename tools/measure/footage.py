#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Measures the kelvf tool's defaults on real camera footage.

The clips are the sample videos of Debian's opencv-doc package: a fixed
surveillance camera with people walking, a film trailer with real cuts and a
black leader, two handheld clips and a tree in the wind. Each is decoded as
players get it (4:2:0, limited range), scaled and cropped to 640x360, and its
degraded copies are made here with the clean clip kept as the truth:

  cuts      the scene cuts the tool finds against the real ones (the trailer's
            own and those of montages of the clips, black leaders and fades
            to and from black included), beside FFmpeg's scdet
  film      the trailer and the montages with nothing added: PSNR-Y of the 10
            pictures after each cut through the tool's anti-flicker (a
            restart that is late or missed drags the old brightness in)
  flicker   a slow mains-light beat, a fast beat, exposure jitter, a light
            change that holds: PSNR-Y, SSIM-Y and a flicker index beside
            FFmpeg's deflicker over its grid of sizes and modes
  steady    anti-flicker on clips with no flicker: the frame-to-frame change
            of mean luma, output over input (1 is as steady as the input)

The clips are split into a set the defaults are tuned on and a held-out set
that nothing is chosen by; every table is given for both.

    /usr/bin/python3 tools/measure/footage.py --kelvf build/ci/release/tools/kelvf/kelvf \\
        --videos DIR [--only cuts,film,flicker,steady]

DIR holds the opencv-doc sample videos (usr/share/doc/opencv-doc/examples/data
and the html folder's box.mp4 and cup.mp4, gunzipped); `apt-get download
opencv-doc` and `dpkg -x` give them without installing the package.
A developer tool, not a test.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (the scores: PSNR-Y, SSIM-Y, the Y4M reader)

W, H, RATE = 640, 360, 25
BLACK = 16  # limited range

# name: (file, first frame, frames). The trailer's own cuts, with every
# decoded picture passed through once: 1 (after its black leader), 98, 154
# and 200.
SOURCES = {
    'cctv': ('vtest.avi', 0, 150),
    'trailer': ('Megamind.avi', 0, 270),
    'box': ('box.mp4', 0, 150),
    'cup': ('cup.mp4', 0, 150),
    'tree': ('tree.avi', 0, 68),  # its distinct pictures: the file repeats each about 6 times
    'cctv-late': ('vtest.avi', 400, 150),
}
TRAILER_CUTS = [1, 98, 154, 200]
TUNED = ['cctv', 'trailer', 'box']
HELD_OUT = ['cup', 'tree', 'cctv-late']


def decode(path, first, frames):
    """Luma and chroma planes (float32) of frames first.., as a decoder
    hands them over (limited range), scaled to cover W x H and cropped."""
    vf = (f'select=gte(n\\,{first}),scale={W}:{H}:force_original_aspect_ratio=increase:flags=bicubic,'
          f'crop={W}:{H},format=yuv420p')
    raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-vf', vf, '-vsync', '0', '-frames:v', str(frames),
                          '-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-'], check=True, stdout=subprocess.PIPE).stdout
    size = W * H * 3 // 2
    n = len(raw) // size
    a = np.frombuffer(raw, np.uint8, n * size).reshape(n, size)
    y = a[:, :W * H].reshape(n, H, W).astype(np.float32)
    u = a[:, W * H:W * H * 5 // 4].reshape(n, H // 2, W // 2).astype(np.float32)
    v = a[:, W * H * 5 // 4:].reshape(n, H // 2, W // 2).astype(np.float32)
    return measure.Clip(y, u, v)


def write_y4m(path, clip):
    q = clip.quantised()
    with open(path, 'wb') as f:
        f.write(f'YUV4MPEG2 W{W} H{H} F{RATE}:1 Ip A1:1 C420mpeg2 XCOLORRANGE=LIMITED\n'.encode())
        for t in range(q.frames):
            f.write(b'FRAME\n' + q.y[t].tobytes() + q.u[t].tobytes() + q.v[t].tobytes())


def black(frames):
    return measure.Clip(np.full((frames, H, W), BLACK, np.float32), np.full((frames, H // 2, W // 2), 128, np.float32),
                        np.full((frames, H // 2, W // 2), 128, np.float32))


def fade(clip, frames, out):
    """The clip's first (or last, out) `frames` pictures faded from (to) black."""
    c = clip.copy()
    k = np.linspace(0, 1, frames + 2, dtype=np.float32)[1:-1]
    if out:
        k = k[::-1]
    sl = slice(-frames, None) if out else slice(0, frames)
    c.y[sl] = BLACK + k[:, None, None] * (c.y[sl] - BLACK)
    c.u[sl] = 128 + k[:, None, None] * (c.u[sl] - 128)
    c.v[sl] = 128 + k[:, None, None] * (c.v[sl] - 128)
    return c


def cat(parts, cut_flags):
    """Clips one after another; cut_flags[i] says whether part i + 1 starts
    with a cut (False: it continues, as a fade's far side does)."""
    y = np.concatenate([p.y for p in parts])
    u = np.concatenate([p.u for p in parts])
    v = np.concatenate([p.v for p in parts])
    cuts, at = [], 0
    for i, p in enumerate(parts):
        cuts += [at + c for c in p.cuts]
        at += p.frames
        if i + 1 < len(parts) and cut_flags[i]:
            cuts.append(at)
    return measure.Clip(y, u, v, cuts)


class Footage:
    def __init__(self, videos):
        self.videos, self.cache = videos, {}

    def source(self, name):
        if name not in self.cache:
            f, first, n = SOURCES[name]
            c = decode(os.path.join(self.videos, f), first, n)
            if name == 'trailer':
                c.cuts = [t - first for t in TRAILER_CUTS if first < t < first + c.frames]
            self.cache[name] = c
        return self.cache[name]

    def part(self, name, first, n):
        s = self.source(name)
        return measure.Clip(s.y[first:first + n], s.u[first:first + n], s.v[first:first + n],
                            [c - first for c in s.cuts if first < c < first + n])

    def montage(self, names):
        """A black leader, the three clips cut together (the second cut to
        black and the third cut from it), the third fading out to black and
        in again (no cut there), and a cut to black at the end."""
        # From picture 2 on: the trailer's own black leader and first cut
        # are not part of a montage.
        a, b = self.part(names[0], 2, 40), self.part(names[1], 2, 40)
        c_out, c_in = fade(self.part(names[2], 2, 40), 10, True), fade(self.part(names[2], 42, 25), 10, False)
        return cat([black(8), a, b, black(4), c_out, black(6), c_in, black(5)],
                   [True, True, True, True, False, False, True])

    def set(self, names):
        """The clips of one set: each source alone, and a montage of them in
        each of three orders."""
        clips = {n: self.source(n) for n in names}
        for k in range(len(names)):
            order = names[k:] + names[:k]
            clips['montage(' + '+'.join(order) + ')'] = self.montage(order)
        return clips


# ---------------------------------------------------------------- degradations

def light(clip, gains):
    """Luma above black times a gain per picture, as a light or an exposure
    change gives; clipped as a camera's limited-range output is."""
    c = clip.copy()
    g = np.asarray(gains, np.float32)[:, None, None]
    c.y = np.clip(BLACK + g * (c.y - BLACK), 0, 255)
    return c


def beat(n, period, amount, phase=0.3):
    return 1 + amount * np.sin(2 * np.pi * np.arange(n) / period + phase)


def jitter(n, amount, seed=3):
    return 1 + amount * np.random.default_rng(seed).uniform(-1, 1, n)


def step(n, at, to):
    return np.where(np.arange(n) < at, 1.0, to)


FLICKERS = {
    'slow beat (23 frames, +-15 %)': lambda c: (c, light(c, beat(c.frames, 23, 0.15))),
    'fast beat (4 frames, +-10 %)': lambda c: (c, light(c, beat(c.frames, 4.3, 0.10))),
    'exposure jitter (+-15 %)': lambda c: (c, light(c, jitter(c.frames, 0.15))),
    # The light falls by 30 % at the middle and stays: part of the truth.
    'light change held (-30 %), jitter +-5 %': lambda c: (
        light(c, step(c.frames, c.frames // 2, 0.7)),
        light(light(c, step(c.frames, c.frames // 2, 0.7)), jitter(c.frames, 0.05))),
}


# ---------------------------------------------------------------- scores

def mean_luma(y):
    return y.reshape(y.shape[0], -1).mean(axis=1, dtype=np.float64)


def flicker_index(truth, out):
    """Mean absolute frame-to-frame change of mean luma that the truth does
    not have, in levels."""
    d = np.diff(mean_luma(out)) - np.diff(mean_luma(truth))
    return float(np.mean(np.abs(d)))


def steadiness(inp, out):
    """Frame-to-frame change of mean luma, output over input."""
    a, b = np.mean(np.abs(np.diff(mean_luma(inp)))), np.mean(np.abs(np.diff(mean_luma(out))))
    return float(b / a) if a > 0 else float('inf') if b > 0 else 1.0


class Runner:
    def __init__(self, kelvf, workdir, jobs):
        self.kelvf, self.dir = kelvf, workdir
        self.pool = concurrent.futures.ThreadPoolExecutor(jobs)
        self.other = None  # a second kelvf tool, compared in the flicker tables
        self.n = 0

    def write(self, clip):
        self.n += 1
        path = os.path.join(self.dir, f'clip{self.n}.y4m')
        write_y4m(path, clip)
        return path

    def kelvf_luma(self, path, chain, extra=(), tool=None):
        cmd = [tool or self.kelvf, path, '-o', '-', '-q'] + (['--vf', chain] if chain else []) + list(extra)
        return measure.read_y4m_luma(subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout)

    def kelvf_cuts(self, path):
        out = subprocess.run([self.kelvf, path, '-o', os.devnull, '-q', '--vf', '', '--cuts', '-'], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        return [int(l.split(',')[0]) for l in out.splitlines()[1:] if l.strip()]

    def ffmpeg_luma(self, path, vf):
        cmd = ['ffmpeg', '-loglevel', 'error', '-i', path, '-vf', vf + ',format=yuv420p', '-f', 'yuv4mpegpipe',
               '-strict', '-1', '-']
        return measure.read_y4m_luma(subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout)

    def scdet_cuts(self, path, threshold):
        r = subprocess.run(['ffmpeg', '-hide_banner', '-i', path, '-vf', f'scdet=threshold={threshold}', '-f', 'null',
                            '-'], capture_output=True, text=True)
        return [int(round(float(l.split('lavfi.scd.time:')[1].split()[0]) * RATE))
                for l in r.stderr.splitlines() if 'lavfi.scd.time:' in l]


def compare_cuts(found, real):
    found, real = set(found), set(real)
    return len(real - found), len(found - real)


# ---------------------------------------------------------------- experiments

def experiment_cuts(r, sets):
    print('\n### Scene cuts on real cuts (black leaders, cuts to black, a fade through black)\n')
    print('| set | clips | real cuts | kelvf missed | kelvf false | scdet t=10 missed / false | t=20 | t=30 |')
    print('|---|---|---|---|---|---|---|---|')
    for label, clips in sets.items():
        real = miss = false = 0
        sc = {t: [0, 0] for t in (10, 20, 30)}
        for name, clip in clips.items():
            path = r.write(clip)
            m, f = compare_cuts(r.kelvf_cuts(path), clip.cuts)
            if m or f:
                print(f'<!-- {name}: real {clip.cuts}, kelvf {r.kelvf_cuts(path)} -->')
            real += len(clip.cuts)
            miss += m
            false += f
            for t in sc:
                a, b = compare_cuts(r.scdet_cuts(path, t), clip.cuts)
                sc[t][0] += a
                sc[t][1] += b
        print(f'| {label} | {len(clips)} | {real} | {miss} | {false} | '
              + ' | '.join(f'{a} / {b}' for a, b in sc.values()) + ' |')


def after_cuts(clip, n=10):
    frames = []
    for c in clip.cuts:
        frames += [t for t in range(c, min(c + n, clip.frames)) if t not in frames]
    return frames


def experiment_film(r, sets):
    print('\n### Film with nothing added: PSNR-Y of the 10 pictures after each cut\n')
    print('| set | clip | cuts | kelvf `antiflicker` (defaults) | without scene cuts | FFmpeg `deflicker` (defaults) |')
    print('|---|---|---|---|---|---|')
    for label, clips in sets.items():
        for name, clip in clips.items():
            if not clip.cuts:
                continue
            path, truth, sel = r.write(clip), clip.quantised().y, after_cuts(clip)
            ours = r.kelvf_luma(path, 'antiflicker')
            plain = r.kelvf_luma(path, 'antiflicker', ['--no-scene-cuts'])
            theirs = r.ffmpeg_luma(path, 'deflicker')
            p = lambda out: measure.psnr(truth[sel], out[sel])
            print(f'| {label} | {name} | {len(clip.cuts)} | {p(ours):.2f} | {p(plain):.2f} | {p(theirs):.2f} |')


DEFLICKER = [f'deflicker=size={s}:mode={m}' for s in (5, 10, 20, 40) for m in ('am', 'qm', 'cm', 'median')]


def experiment_flicker(r, sets, kelvf_chains):
    for label, clips in sets.items():
        rows = {}  # setting: [(psnr, ssim, index)] over every (clip, flicker)
        per_type = {}
        jobs = []
        for name, clip in clips.items():
            for kind, make in FLICKERS.items():
                truth, degraded = make(clip)
                path, t = r.write(degraded), truth.quantised().y
                for tool, s in [('input', '')] + [('kelvf', c) for c in kelvf_chains] + \
                        [('ffmpeg', d) for d in DEFLICKER] + [('other', c) for c in kelvf_chains if r.other]:
                    def one(path=path, t=t, tool=tool, s=s):
                        out = r.ffmpeg_luma(path, s) if tool == 'ffmpeg' else \
                            r.kelvf_luma(path, s, tool=r.other if tool == 'other' else None)
                        return measure.psnr(t, out), measure.ssim(t, out), flicker_index(t, out)
                    jobs.append(((tool, s), kind, r.pool.submit(one)))
        for key, kind, fut in jobs:
            v = fut.result()
            rows.setdefault(key, []).append(v)
            per_type.setdefault(key, {}).setdefault(kind, []).append(v)
        mean = lambda vs: tuple(float(np.mean([x[i] for x in vs])) for i in range(3))
        best_ff = max((k for k in rows if k[0] == 'ffmpeg'), key=lambda k: mean(rows[k])[0])
        print(f'\n### Flicker, {label}: mean over {len(clips)} clips x {len(FLICKERS)} kinds of flicker\n')
        print('| | ' + ' | '.join(FLICKERS) + ' | mean PSNR-Y / SSIM-Y / flicker index |')
        print('|---|' + '---|' * (len(FLICKERS) + 1))
        show = [('input', '')] + [('kelvf', c) for c in kelvf_chains] + \
            [('other', c) for c in kelvf_chains if r.other] + [best_ff]
        for key in show:
            cells = [f'{mean(per_type[key][k])[0]:.2f}' for k in FLICKERS]
            m = mean(rows[key])
            name = '(the degraded input)' if key[0] == 'input' else f'{key[0]} `{key[1] or "defaults"}`'
            if key[0] == 'other':
                name = f'--other `{key[1]}`'
            if key == best_ff:
                name = f'FFmpeg best single `{key[1]}`'
            print(f'| {name} | ' + ' | '.join(cells) + f' | {m[0]:.2f} / {m[1]:.4f} / {m[2]:.2f} |')
        best_each = []
        for k in FLICKERS:
            b = max((x for x in rows if x[0] == 'ffmpeg'), key=lambda x: mean(per_type[x][k])[0])
            best_each.append(f'{mean(per_type[b][k])[0]:.2f} (`{b[1]}`)')
        print('| FFmpeg best per kind | ' + ' | '.join(best_each) + ' | |')


def experiment_steady(r, sets, chains):
    print('\n### Steadiness with no flicker: frame-to-frame change of mean luma, output over input\n')
    runs = [(c, None) for c in chains] + [(c, r.other) for c in chains if r.other]
    print('| set | clip | ' + ' | '.join(f'`{c}`' + (' (--other)' if t else '') for c, t in runs) + ' |')
    print('|---|---|' + '---|' * len(runs))
    for label, clips in sets.items():
        for name, clip in clips.items():
            path, inp = r.write(clip), clip.quantised().y
            cells = [f'{steadiness(inp, r.kelvf_luma(path, c, tool=t)):.2f}' for c, t in runs]
            print(f'| {label} | {name} | ' + ' | '.join(cells) + ' |')


SOFT = [(b, n) for b in (0.8, 1.2, 1.5) for n in (0, 1, 2, 4)]
UNSHARP = [f'unsharp=lx={m}:ly={m}:la={a:g}' for m in (3, 5, 7, 9) for a in (0.25, 0.5, 1.0, 1.5)]


def experiment_sharpen(r, sets, frames=60):
    """Soft footage (blur sigma 0.8 to 1.5) with noise of sigma 0 to 4 new
    in every frame: the default (automatic strength), the old fixed
    default and FFmpeg's unsharp over its grid."""
    ours = ['sharpen', 'sharpen=strength=0.15']
    for label, clips in sets.items():
        res = {}  # (tool, setting): {(blur, noise): [(psnr, ssim)]}
        jobs = []
        for name, clip in clips.items():
            if name.startswith('montage'):
                continue
            c = measure.Clip(clip.y[:frames], clip.u[:frames], clip.v[:frames])
            truth = c.quantised().y
            for b, n in SOFT:
                d = measure.blur(c, b)
                if n:
                    d = measure.noise(d, n)
                path = r.write(d)
                for key in [('input', '')] + [('kelvf', s) for s in ours] + [('ffmpeg', s) for s in UNSHARP]:
                    def one(path=path, truth=truth, key=key):
                        out = r.ffmpeg_luma(path, key[1]) if key[0] == 'ffmpeg' else r.kelvf_luma(path, key[1])
                        return measure.psnr(truth, out), measure.ssim(truth, out)
                    jobs.append((key, (b, n), r.pool.submit(one)))
        for key, cond, fut in jobs:
            res.setdefault(key, {}).setdefault(cond, []).append(fut.result())
        mean = lambda vs: (float(np.mean([v[0] for v in vs])), float(np.mean([v[1] for v in vs])))
        groups = {'clean soft (noise 0-1)': [c for c in SOFT if c[1] <= 1], 'noisy (noise 2-4)': [c for c in SOFT if c[1] >= 2]}
        gmean = lambda key, conds: mean([v for c in conds for v in res[key][c]])
        best_ff = max((k for k in res if k[0] == 'ffmpeg'), key=lambda k: gmean(k, SOFT)[0])
        print(f'\n### Sharpen, {label}: PSNR-Y / SSIM-Y, mean over the clips (blur sigma, noise sigma)\n')
        print('| | ' + ' | '.join(f'{b:g}, {n:g}' for b, n in SOFT) + ' | ' + ' | '.join(groups) + ' |')
        print('|---|' + '---|' * (len(SOFT) + len(groups)))
        for key in [('input', '')] + [('kelvf', s) for s in ours] + [best_ff]:
            name = {'input': '(the degraded input)', 'kelvf': f'kelvf `{key[1]}`'}.get(key[0], f'FFmpeg best single `{key[1]}`')
            if key == ('kelvf', 'sharpen'):
                name = 'kelvf `sharpen` (strength auto, the default)'
            cells = [f'{mean(res[key][c])[0]:.2f}' for c in SOFT]
            cells += ['%.2f / %.4f' % gmean(key, g) for g in groups.values()]
            print(f'| {name} | ' + ' | '.join(cells) + ' |')


def haze(clip, veil=0.4, air=190):
    """A grey veil over the limited-range picture, colour toward grey."""
    c = clip.copy()
    c.y = (1 - veil) * c.y + veil * air
    c.u = 128 + (1 - veil) * (c.u - 128)
    c.v = 128 + (1 - veil) * (c.v - 128)
    return c


def pumping(y):
    """Mean frame-to-frame change of mean luma, in levels."""
    return float(np.mean(np.abs(np.diff(mean_luma(y)))))


NORMALIZE = [f'normalize=independence={i:g}:strength={s:g}' for i in (0, 1) for s in (0.5, 1)]


def experiment_haze_and_chain(r, sets, frames=100):
    """Haze (a veil of 0.4 toward 190, noise sigma 1): defog and FFmpeg's
    normalize, PSNR-Y, SSIM-Y and the pumping of mean luma against the
    input's; then haze with exposure jitter of +-10 % through the chains a
    user starts with."""
    chains = {'haze': [('input', ''), ('kelvf', 'defog')] + [('ffmpeg', n) for n in NORMALIZE],
              'haze and flicker': [('input', ''), ('kelvf', 'antiflicker,defog,sharpen'),
                                   ('kelvf', 'antiflicker,defog'), ('ffmpeg', 'deflicker,normalize'),
                                   ('ffmpeg', 'deflicker,normalize,unsharp')]}
    for label, clips in sets.items():
        for what, runs in chains.items():
            res, jobs = {}, []
            for name, clip in clips.items():
                if name.startswith('montage'):
                    continue
                c = measure.Clip(clip.y[:frames], clip.u[:frames], clip.v[:frames])
                truth = c.quantised().y
                d = measure.noise(haze(c), 1)
                if what == 'haze and flicker':
                    d = light(d, jitter(d.frames, 0.10))
                path = r.write(d)
                for key in runs:
                    def one(path=path, truth=truth, key=key):
                        out = r.ffmpeg_luma(path, key[1]) if key[0] == 'ffmpeg' else r.kelvf_luma(path, key[1])
                        return measure.psnr(truth, out), measure.ssim(truth, out), pumping(out), pumping(truth)
                    jobs.append((key, r.pool.submit(one)))
            for key, fut in jobs:
                res.setdefault(key, []).append(fut.result())
            print(f'\n### {what}, {label}: mean over {len(res[runs[0]])} clips\n')
            print('| | PSNR-Y | SSIM-Y | pumping (levels a frame; the clean clip in brackets) |')
            print('|---|---|---|---|')
            for key in runs:
                m = [float(np.mean([v[i] for v in res[key]])) for i in range(4)]
                name = '(the degraded input)' if key[0] == 'input' else f'{key[0]} `{key[1]}`'
                print(f'| {name} | {m[0]:.2f} | {m[1]:.4f} | {m[2]:.2f} ({m[3]:.2f}) |')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--kelvf', default='build/ci/release/tools/kelvf/kelvf')
    ap.add_argument('--videos', required=True, help='folder of the opencv-doc sample videos')
    ap.add_argument('--only', default='cuts,film,flicker,steady,sharpen,haze')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--other', help='a second kelvf tool to compare in the flicker tables')
    args = ap.parse_args()
    f = Footage(args.videos)
    sets = {'tuned': f.set(TUNED), 'held out': f.set(HELD_OUT)}
    print(f'clips: {W}x{H} at {RATE} fps, limited range; tuned on {", ".join(TUNED)}; held out {", ".join(HELD_OUT)}')
    with tempfile.TemporaryDirectory() as tmp:
        r = Runner(args.kelvf, tmp, args.jobs)
        r.other = args.other
        for name in args.only.split(','):
            if name == 'cuts':
                experiment_cuts(r, sets)
            elif name == 'film':
                experiment_film(r, sets)
            elif name == 'flicker':
                experiment_flicker(r, sets, ['antiflicker', 'antiflicker=window=20'])
            elif name == 'haze':
                experiment_haze_and_chain(r, sets)
            elif name == 'sharpen':
                experiment_sharpen(r, sets)
            elif name == 'steady':
                experiment_steady(r, sets, ['antiflicker', 'antiflicker,defog,sharpen', 'defog'])
            sys.stdout.flush()


if __name__ == '__main__':
    main()
