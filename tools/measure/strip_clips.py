#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the clips that the picture strips of docs/ are made from, with the
degradations of the measurements, and prints the frames to show as shell
assignments. tools/measure/make_strips.sh runs it; see docs/strips/README.md.

    /usr/bin/python3 tools/measure/strip_clips.py DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure as m  # noqa: E402
from localflicker_eval import bands  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: strip_clips.py DIR')
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    out = lambda name: os.path.join(folder, name + '.y4m')

    # Soft footage with a little noise (blur sigma 1, noise sigma 1), one
    # of the footages the sharpen measurements cover.
    m.write_y4m(out('sharpen'), m.noise(m.blur(m.pan('EveningGlow', 8), 1.0), 1))
    # Light fog: a veil of 0.4 toward 200.
    m.write_y4m(out('defog'), m.haze(m.pan('EveningGlow', 8), 0.4, 200))
    # Flicker of +-30 %; the frame shown is the darkest one after the
    # longest window of the strip (30) has filled, and the clean clip gives
    # the brightness the filter should bring back.
    clean = m.pan('ColdRipple', 48)
    flickering = m.flicker(clean, 0.3)
    m.write_y4m(out('antiflicker'), flickering)
    m.write_y4m(out('antiflicker-clean'), clean)
    gain = flickering.y.mean(axis=(1, 2)) / clean.y.mean(axis=(1, 2))
    af_frame = 30 + int(np.argmin(gain[30:]))
    # A pan with a textured disc crossing it.
    m.write_y4m(out('motionblur'), m.with_object(m.pan('ColdRipple', 40)))
    # Rolling bands of +-25 % with a period of a quarter of the height,
    # moving 0.13 periods a picture, over a pan with the disc crossing it.
    banded = bands(m.with_object(m.pan('ColdRipple', 30)), m.HEIGHT / 4, 0.25, 0.13)
    m.write_y4m(out('localflicker'), banded)
    print(f'antiflicker_frame={af_frame}')


if __name__ == '__main__':
    main()
