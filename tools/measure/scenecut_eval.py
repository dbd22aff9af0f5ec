#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Measures the host modules for real footage on clips made from real photographs.

    python3 tools/measure/scenecut_eval.py --build build/release [cuts] [range] [lookahead]

Needs ffmpeg, numpy and the photographs of Debian's plasma-workspace-wallpapers
(/usr/share/wallpapers). It compiles tools/measure/scene_eval.cpp against the
library of the given build and runs it over clips it makes (in --work, by
default a temporary folder):

  cuts       the scene-cut detector on hard cuts (with and without a change of
             brightness, between scenes of equal mean, through flicker) and on
             footage without cuts (flicker of up to +-30 % per frame, a slow
             drift, a fade to black and back, pans, a moving object, noise);
             misses and false cuts per 1000 frames for every sensitivity.
  range      defog on limited-range hazy pictures with and without the mapping
             to full range, against the clean truth, beside FFmpeg's normalize.
  lookahead  anti-flicker at a cut: the library alone, a restart, restarts with
             look-aheads of 0..20 pictures fed forward and in reverse, and
             FFmpeg's deflicker at its best setting, against the clean truth.
  tool       the kelvf tool of the build with its defaults (scene cuts, the
             look-ahead, range auto: these untagged clips are limited range)
             against the library alone (--range full --no-scene-cuts
             --no-lookahead) on the look-ahead clips and the hazy pictures,
             beside FFmpeg's best deflicker; the cuts the tool lists.

A developer tool: not part of the tests (the photographs are a 94 MB package).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WALLPAPERS = "/usr/share/wallpapers"
# The wallpapers that are photographs (the others are drawings and renders).
PHOTOS = ["BytheWater", "ColdRipple", "ColorfulCups", "DarkestHour", "EveningGlow", "FallenLeaf",
          "Grey", "Kite", "OneStandsOut", "Path", "summer_1am"]
W, H = 640, 360          # clip size
SRC_W, SRC_H = 1280, 720  # each photograph, scaled and cropped to this


def sh(cmd, data=None):
    r = subprocess.run(cmd, input=data, capture_output=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")[-2000:]))
    return r.stdout


def photo(name, cache):
    path = os.path.join(cache, name + ".npy")
    if os.path.exists(path):
        return np.load(path)
    images = os.path.join(WALLPAPERS, name, "contents", "images")
    biggest = max(os.listdir(images), key=lambda f: os.path.getsize(os.path.join(images, f)))
    raw = sh(["ffmpeg", "-loglevel", "error", "-i", os.path.join(images, biggest), "-vf",
              "scale=%d:%d:force_original_aspect_ratio=increase,crop=%d:%d" % (SRC_W, SRC_H, SRC_W, SRC_H),
              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])
    img = np.frombuffer(raw, np.uint8).reshape(SRC_H, SRC_W, 3).astype(np.float32)
    np.save(path, img)
    return img


def luma_of(rgb):
    """BT.601 limited-range luma, unrounded."""
    return 16 + (65.481 * rgb[..., 0] + 128.553 * rgb[..., 1] + 24.966 * rgb[..., 2]) / 255


def yuv_of(rgb):
    """BT.601 limited-range I420 of an RGB picture (floats), as a uint8 byte string."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = luma_of(rgb)
    u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255
    v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255
    sub = lambda c: c.reshape(c.shape[0] // 2, 2, c.shape[1] // 2, 2).mean(axis=(1, 3))
    q = lambda c: np.clip(np.rint(c), 0, 255).astype(np.uint8).tobytes()
    return q(y) + q(sub(u)) + q(sub(v))


def q8(a):
    return np.clip(np.rint(a), 0, 255).astype(np.uint8)


def window(img, x, y):
    x = int(round(min(max(x, 0), img.shape[1] - W)))
    y = int(round(min(max(y, 0), img.shape[0] - H)))
    return img[y:y + H, x:x + W]


def bounce(pos, span):
    """A position moving on 0..span and back."""
    pos %= 2 * span
    return pos if pos <= span else 2 * span - pos


# ---- the detector ----------------------------------------------------------

class Clip:
    def __init__(self):
        self.frames = []   # luma planes, uint8
        self.cuts = set()  # frame numbers that start a new scene (never 0)


def cut_clips(photos, rng, frames, equal_mean=False, flicker=False):
    """Scenes of 20..60 frames, each a window of a photograph drifting by up to a sample a frame,
    with grain; successive scenes differ in photograph or in framing."""
    clip, last = Clip(), None
    lumas = [luma_of(p) for p in photos]
    while len(clip.frames) < frames:
        while True:
            k = int(rng.integers(len(photos)))
            x0, y0 = rng.uniform(0, SRC_W - W), rng.uniform(0, SRC_H - H)
            # another photograph, or the same one framed at least half a picture away
            if last is None or k != last[0] or abs(x0 - last[1]) > W / 2 or abs(y0 - last[2]) > H / 2:
                break
        last = (k, x0, y0)
        if clip.frames:
            clip.cuts.add(len(clip.frames))
        vx, vy = rng.uniform(-1, 1, 2)
        length = int(rng.integers(20, 61))
        shift = 0.0
        if equal_mean:
            shift = 110 - window(lumas[k], x0, y0).mean()
        for i in range(length):
            y = window(lumas[k], x0 + vx * i, y0 + vy * i) + shift
            if flicker:
                y = y * rng.uniform(0.7, 1.3)
            clip.frames.append(q8(y + rng.normal(0, 2, y.shape)))
    return [clip]


def scene_clips(photos, rng, kind):
    """One clip of 100 frames per photograph, no cut in any."""
    out = []
    for n, img in enumerate(photos):
        lum = luma_of(img)
        other = luma_of(photos[(n + 3) % len(photos)])
        clip = Clip()
        x0, y0 = rng.uniform(0, SRC_W - W), rng.uniform(0, SRC_H - H)
        speed = [2, 4, 8, 16, 24, 32][n % 6]
        for i in range(100):
            x, y, gain, sigma = x0, y0, 1.0, 2.0
            if kind == "flicker":
                gain = rng.uniform(0.7, 1.3)
            elif kind == "drift":
                gain = 1 + 0.4 * np.sin(2 * np.pi * i / 100)
            elif kind == "fade":
                gain = 1 - i / 30 if i < 30 else 0.0 if i < 40 else min((i - 40) / 30, 1.0)
            elif kind in ("pan", "pan_flicker"):
                x = bounce(speed * i, SRC_W - W)
                y = bounce(speed * i * 0.25, SRC_H - H)
                if kind == "pan_flicker":
                    gain = rng.uniform(0.7, 1.3)
            elif kind == "noise":
                sigma = 8.0
            pic = window(lum, x, y).copy()
            if kind == "object":
                # a 120 x 120 piece of another photograph crossing the picture
                ox, oy = int(bounce(6 * i, W - 120)), int(bounce(3 * i, H - 120))
                pic[oy:oy + 120, ox:ox + 120] = other[200:320, 300:420]
            clip.frames.append(q8(pic * gain + rng.normal(0, sigma, pic.shape)))
        out.append(clip)
    return out


def similarities(tool, clip, work, default):
    """The detector's correlation for every frame; checks that its own verdicts at the default
    sensitivity are the ones this script derives from the correlations."""
    path = os.path.join(work, "cut_clip.y")
    with open(path, "wb") as f:
        for fr in clip.frames:
            f.write(fr.tobytes())
    with open(path, "rb") as f:
        out = subprocess.run([tool, "cuts", str(W), str(H), str(default)], stdin=f, capture_output=True,
                             check=True).stdout
    rows = [line.split() for line in out.decode().splitlines()]
    sim = np.array([float(r[1]) for r in rows])
    verdicts = [r[2] == "1" for r in rows]
    assert verdicts == [bool(default > 0 and v < cut_below(default)) for v in sim], "verdicts disagree"
    return sim


def cut_below(s):
    # as SceneCutDetector::cut_below
    return 1.0 - 2.0 * (100 - s) / 100


def measure_cuts(tool, photos, work, default):
    rng = np.random.default_rng(14)
    kinds = [
        ("hard cuts", lambda: cut_clips(photos, rng, 1000)),
        ("hard cuts, equal mean", lambda: cut_clips(photos, rng, 1000, equal_mean=True)),
        ("hard cuts, flicker", lambda: cut_clips(photos, rng, 1000, flicker=True)),
        ("flicker +-30%", lambda: scene_clips(photos, rng, "flicker")),
        ("slow drift +-40%", lambda: scene_clips(photos, rng, "drift")),
        ("fade to black and back", lambda: scene_clips(photos, rng, "fade")),
        ("pan 2..32 px/frame", lambda: scene_clips(photos, rng, "pan")),
        ("pan + flicker", lambda: scene_clips(photos, rng, "pan_flicker")),
        ("moving object", lambda: scene_clips(photos, rng, "object")),
        ("noise sigma 8", lambda: scene_clips(photos, rng, "noise")),
    ]
    # steps of 5, and of 1 where the verdicts change
    sens = sorted(set(list(range(0, 101, 5)) + list(range(80, 96)) + [default]))
    table = []
    lows = {}
    for name, make in kinds:
        clips = make()
        frames = sum(len(c.frames) for c in clips)
        n_cuts = sum(len(c.cuts) for c in clips)
        miss = np.zeros(len(sens))
        false = np.zeros(len(sens))
        cut_sims, other_sims = [], []
        for c in clips:
            sim = similarities(tool, c, work, default)
            for i, s in enumerate(sens):
                found = {k for k in range(len(sim)) if s > 0 and sim[k] < cut_below(s)}
                miss[i] += len(c.cuts - found)
                false[i] += len(found - c.cuts)
            cut_sims += [sim[k] for k in c.cuts]
            other_sims += [sim[k] for k in range(1, len(sim)) if k not in c.cuts]
        lows[name] = (max(cut_sims) if cut_sims else None, min(other_sims))
        table.append((name, frames, n_cuts, miss * 1000 / frames, false * 1000 / frames, miss, false))
    print("\n## Scene cuts: misses / false cuts per 1000 frames, by sensitivity (%d x %d)\n" % (W, H))
    print("| clip | frames | cuts | highest correlation at a cut | lowest elsewhere |")
    print("|---|---|---|---|---|")
    for name, frames, n_cuts, *_ in table:
        hi, lo = lows[name]
        print("| %s | %d | %d | %s | %.3f |" % (name, frames, n_cuts, "-" if hi is None else "%.3f" % hi, lo))
    print("\n| sensitivity | cut below | " + " | ".join(t[0] for t in table) + " | total errors |")
    print("|---" * (len(table) + 3) + "|")
    totals = []
    for i, s in enumerate(sens):
        cells = ["%.1f / %.1f" % (t[3][i], t[4][i]) for t in table]
        total = int(sum(t[5][i] + t[6][i] for t in table))
        totals.append(total)
        print("| %d%s | %.2f | %s | %d |" % (s, " (default)" if s == default else "", cut_below(s),
                                            " | ".join(cells), total))
    best = min(totals)
    plateau = [s for s, t in zip(sens, totals) if t == best]
    print("\nfewest errors (%d) at sensitivity %s; the middle of that plateau: %d"
          % (best, ", ".join(map(str, plateau)), plateau[len(plateau) // 2]))


# ---- video range -----------------------------------------------------------

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def gauss_blur(x):
    k = np.exp(-0.5 * (np.arange(11) - 5) ** 2 / 1.5 ** 2)
    k /= k.sum()
    out = sum(k[i] * x[:, i:x.shape[1] - 10 + i] for i in range(11))
    return sum(k[i] * out[i:out.shape[0] - 10 + i, :] for i in range(11))


def ssim(a, b):
    """SSIM with an 11 x 11 Gaussian window (sigma 1.5), as in Wang et al."""
    a, b = a.astype(np.float64), b.astype(np.float64)
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ma, mb = gauss_blur(a), gauss_blur(b)
    va, vb = gauss_blur(a * a) - ma * ma, gauss_blur(b * b) - mb * mb
    cov = gauss_blur(a * b) - ma * mb
    return float(np.mean(((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))))


def planes(buf, n):
    y = W * H
    c = y // 4
    f = np.frombuffer(buf, np.uint8).reshape(n, y + 2 * c)
    return f[:, :y].reshape(n, H, W), f[:, y:y + c].reshape(n, H // 2, W // 2), f[:, y + c:].reshape(n, H // 2, W // 2)


def hazy_pictures(photos):
    """The clean limited-range pictures and hazy ones made from them."""
    clean_rgb = [window(p, (SRC_W - W) / 2, (SRC_H - H) / 2) for p in photos]
    # Haze: the scene seen through a veil of light grey airlight, 45 % of it.
    # With a little camera grain (sigma 2), which a stretch to the darkest and
    # brightest sample would take for the picture's range.
    t, air = 0.55, 0.85 * 255
    grain = np.random.default_rng(3)
    clean = b"".join(yuv_of(p) for p in clean_rgb)
    hazy = b"".join(yuv_of(p * t + air * (1 - t) + grain.normal(0, 2, p.shape[:2])[..., None]) for p in clean_rgb)
    return clean, hazy


def range_scorer(clean, n, results):
    cy, cu, cv = planes(clean, n)

    def score(name, buf):
        y, u, v = planes(buf, n)
        results.append((name, np.mean([psnr(y[i], cy[i]) for i in range(n)]),
                        np.mean([ssim(y[i], cy[i]) for i in range(n)]),
                        np.mean([psnr(np.stack([u[i], v[i]]), np.stack([cu[i], cv[i]])) for i in range(n)]),
                        100 * np.mean(y < 16), 100 * np.mean(y > 235),
                        100 * np.mean((u < 16) | (u > 240) | (v < 16) | (v > 240))))
    return score


def print_range(results, n):
    print("\n## Defog on limited-range hazy pictures (%d photographs, %d x %d)\n" % (n, W, H))
    print("| | PSNR-Y dB | SSIM-Y | PSNR-UV dB | luma < 16 % | luma > 235 % | chroma outside 16..240 % |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        print("| %s | %.2f | %.4f | %.2f | %.2f | %.2f | %.2f |" % r)


def ffmpeg_normalize(hazy, indep, strength):
    return sh(["ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H),
               "-i", "-", "-vf",
               "scale=in_range=tv:in_color_matrix=bt601,format=rgb24,normalize=blackpt=black:whitept=white:"
               "smoothing=0:independence=%s:strength=%s,scale=out_range=tv:out_color_matrix=bt601,"
               "format=yuv420p" % (indep, strength), "-f", "rawvideo", "-"], hazy)


def measure_range(tool, photos):
    n = len(photos)
    clean, hazy = hazy_pictures(photos)
    results = []
    score = range_scorer(clean, n, results)

    score("clean truth", clean)
    score("hazy input", hazy)
    for low, high in (("10", "90"), ("2", "98")):
        for mode, label in [("plain", "picture as it is (today)"),
                            ("luma", "luma mapped to full range and back"),
                            ("chroma", "luma and chroma mapped")]:
            score("defog low=%s high=%s, %s" % (low, high, label),
                  sh([tool, "defog", str(W), str(H), low, high, mode], hazy))
    for indep in ("0", "1"):
        for strength in ("1", "0.8"):
            score("FFmpeg normalize in RGB, independence=%s strength=%s" % (indep, strength),
                  ffmpeg_normalize(hazy, indep, strength))
    print_range(results, n)


# ---- look-ahead ------------------------------------------------------------

PAIRS = [("DarkestHour", "EveningGlow"), ("Path", "Kite"), ("ColdRipple", "FallenLeaf"),
         ("OneStandsOut", "BytheWater"), ("summer_1am", "Grey"), ("ColorfulCups", "Path")]
SCENE = 60


def lookahead_clips(cache, amplitude):
    """Two photographs each, a slow pan, a hard cut at SCENE, flicker: (name, truth, flickering)."""
    rng = np.random.default_rng(1413)
    clips = []
    for a, b in PAIRS:
        pa, pb = photo(a, cache), photo(b, cache)
        truth, flick = [], []
        for i in range(2 * SCENE):
            img = pa if i < SCENE else pb
            # a slow pan, so that frames differ as in video
            pic = window(img, 100 + 1.5 * i, 80 + 0.5 * i)
            g = rng.uniform(1 - amplitude, 1 + amplitude)
            truth.append(yuv_of(pic))
            f = bytearray(truth[-1])
            y = np.frombuffer(truth[-1][:W * H], np.uint8).astype(np.float64)
            f[:W * H] = q8(y * g).tobytes()
            flick.append(bytes(f))
        clips.append((a + " -> " + b, b"".join(truth), b"".join(flick)))
    return clips


def lookahead_score(buf, truth):
    """PSNR-Y of the pooled error: the 10 frames after the cut, all, and away from the cut."""
    n = 2 * SCENE
    after = range(SCENE, SCENE + 10)
    away = list(range(20, SCENE)) + list(range(SCENE + 20, n))
    y, _, _ = planes(buf, n)
    ty, _, _ = planes(truth, n)
    mse = np.array([np.mean((y[i].astype(np.float64) - ty[i]) ** 2) for i in range(n)])
    p = lambda idx: 10 * np.log10(255.0 ** 2 / max(np.mean(mse[list(idx)]), 1e-10))
    return p(after), p(range(n)), p(away)


def best_deflicker(clips):
    best = None
    for size in (5, 10, 15, 20, 30):
        for mode in ("am", "gm", "hm", "qm", "cm", "pm", "median"):
            s = []
            for _, truth, flick in clips:
                out = sh(["ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                          "%dx%d" % (W, H), "-i", "-", "-vf", "deflicker=size=%d:mode=%s" % (size, mode),
                          "-f", "rawvideo", "-"], flick)
                s.append(lookahead_score(out, truth))
            m = tuple(np.mean(s, axis=0))
            if best is None or m[1] > best[1][1]:
                best = ("FFmpeg deflicker size=%d mode=%s (best overall of sizes 5..30, all modes)" % (size, mode), m)
    return best


def print_lookahead(rows, n_clips, amplitude):
    print("\n## Anti-flicker at a cut (%d clips of 2 x %d frames, flicker +-%d %%)\n"
          % (n_clips, SCENE, round(100 * amplitude)))
    print("PSNR-Y in dB of the pooled error against the clean truth: the 10 frames after the cut, all frames, "
          "and frames away from the cut (20..59, 80..119).\n")
    print("| | after the cut | overall | away from the cut |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s | %.2f | %.2f | %.2f |" % r)


def measure_lookahead(tool, cache, amplitude):
    clips = lookahead_clips(cache, amplitude)
    score = lookahead_score

    variants = [("flickering input", None)]
    variants.append(("library alone, window 10", ["antiflicker", "10", "0", "library", "forward", "detect"]))
    for window_len, ns in ((10, (0, 5, 10, 15, 20)), (20, (10, 20, 30))):
        for la in ns:
            for feed in (("forward", "reverse") if la else ("forward",)):
                variants.append(("window %d, restart at the detected cut, look-ahead %d%s" %
                                 (window_len, la, (", " + feed) if la else ""),
                                 ["antiflicker", str(window_len), "0", str(la), feed, "detect"]))
    variants.append(("window 10, look-ahead 10 forward, cut given", ["antiflicker", "10", "0", "10", "forward",
                                                                     str(SCENE)]))
    rows = []
    for name, args in variants:
        s = []
        for _, truth, flick in clips:
            out = flick if args is None else sh([tool, args[0], str(W), str(H)] + args[1:], flick)
            s.append(score(out, truth))
        rows.append((name,) + tuple(np.mean(s, axis=0)))
    b = best_deflicker(clips)
    rows.append((b[0],) + b[1])
    print_lookahead(rows, len(clips), amplitude)


def run_tool(kelvf, args, data):
    return sh([kelvf, "-", "-q", "--size", "%dx%d" % (W, H), "--raw"] + args, data)


def measure_tool(kelvf, photos, cache, amplitude):
    library = ["--range", "full", "--no-scene-cuts", "--no-lookahead"]
    clips = lookahead_clips(cache, amplitude)
    rows = [("flickering input",) + tuple(np.mean([lookahead_score(f, t) for _, t, f in clips], axis=0))]
    listed = []
    for chain in ("antiflicker", "antiflicker=threshold=0"):
        for label, extra in (("library alone (" + " ".join(library) + ")", library), ("tool defaults", [])):
            s = []
            for _, truth, flick in clips:
                s.append(lookahead_score(run_tool(kelvf, ["--vf", chain] + extra, flick), truth))
            rows.append(("kelvf --vf %s, %s" % (chain, label),) + tuple(np.mean(s, axis=0)))
    for _, _, flick in clips:
        listed.append(run_tool(kelvf, ["--vf", "antiflicker", "-o", "/dev/null", "--cuts", "-"], flick).decode())
    b = best_deflicker(clips)
    rows.append((b[0],) + b[1])
    print_lookahead(rows, len(clips), amplitude)
    cuts = [[int(line.split(",")[0]) for line in text.splitlines()[1:]] for text in listed]
    print("\nCuts the tool lists (the clips cut at frame %d): %s\n" % (SCENE, cuts))

    n = len(photos)
    clean, hazy = hazy_pictures(photos)
    results = []
    score = range_scorer(clean, n, results)
    score("clean truth", clean)
    score("hazy input", hazy)
    score("kelvf --vf defog, library alone (--range full)", run_tool(kelvf, ["--vf", "defog", "--range", "full"], hazy))
    score("kelvf --vf defog, tool defaults (range auto: limited)", run_tool(kelvf, ["--vf", "defog"], hazy))
    score("FFmpeg normalize in RGB, independence=1 strength=1", ffmpeg_normalize(hazy, "1", "1"))
    print_range(results, n)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="a build folder of this project (holds src/libkelvf.so)")
    ap.add_argument("--work", help="folder for the clips and the cached photographs")
    ap.add_argument("--default-sensitivity", type=int, default=None,
                    help="marks this sensitivity in the table (default: the detector's)")
    ap.add_argument("--flicker", type=float, default=0.3,
                    help="largest gain change of a picture in the look-ahead clips (default 0.3: +-30 %%)")
    ap.add_argument("parts", nargs="*", default=["cuts", "range", "lookahead", "tool"])
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="scenecut_eval.")
    os.makedirs(work, exist_ok=True)
    lib = os.path.abspath(os.path.join(args.build, "src"))
    tool = os.path.join(work, "scene_eval")
    host = os.path.join(ROOT, "host")
    sh(["c++", "-std=c++17", "-O2", "-I" + os.path.join(os.path.abspath(args.build), "include"), "-I" + host,
        os.path.join(HERE, "scene_eval.cpp"), os.path.join(host, "scene_cut.cpp"), os.path.join(host, "video_range.cpp"),
        os.path.join(host, "lookahead.cpp"), "-L" + lib, "-lkelvf", "-Wl,-rpath," + lib, "-o", tool])
    default = args.default_sensitivity
    if default is None:
        header = open(os.path.join(host, "scene_cut.h")).read()
        default = int(header.split("kDefaultSensitivity = ")[1].split(";")[0])
    photos = [photo(p, work) for p in PHOTOS]
    if "cuts" in args.parts:
        measure_cuts(tool, photos, work, default)
    if "range" in args.parts:
        measure_range(tool, photos)
    if "lookahead" in args.parts:
        measure_lookahead(tool, work, args.flicker)
    if "tool" in args.parts:
        measure_tool(os.path.join(args.build, "tools", "kelvf", "kelvf"), photos, work, args.flicker)


if __name__ == "__main__":
    main()
