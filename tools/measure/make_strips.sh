#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the picture strips of docs/strips/ again with the kelvf tool, from
# clips made of Debian's wallpaper photographs (plasma-workspace-wallpapers)
# by strip_clips.py, and prints the mean luma figures the anti-flicker
# caption quotes. A developer tool, not a test.
# Usage: tools/measure/make_strips.sh [KELVF [OUTDIR]]
#   (default build/ci/release/tools/kelvf/kelvf and docs/strips)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kelvf=${1:-$root/build/ci/release/tools/kelvf/kelvf}
out=${2:-$root/docs/strips}
[ -x "$kelvf" ] || { echo "no kelvf tool at $kelvf (build it, or name it)" >&2; exit 1; }
[ -d /usr/share/wallpapers/ColdRipple ] ||
    { echo "the photographs are missing: apt-get install plasma-workspace-wallpapers" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

eval "$(/usr/bin/python3 "$root/tools/measure/strip_clips.py" "$tmp")"

"$kelvf" strip "$tmp/sharpen.y4m" -o "$out/sharpen.png" --frame 4 --crop 224x126+160+180 \
    --vf sharpen --vary strength=0,0.15,0.3,0.5
"$kelvf" strip "$tmp/defog.y4m" -o "$out/defog.png" --frame 4 --crop 224x126+160+180 --with-input \
    --vf defog --vary low=1,5,10 --vary high=99,95,90
"$kelvf" strip "$tmp/antiflicker.y4m" -o "$out/antiflicker.png" --frame "$antiflicker_frame" --crop 320x180 \
    --vf antiflicker --vary window=1,5,10,30
# One frame cannot show flicker: the anti-flicker strip has a plot of every
# frame's mean luma beside it, before and after the default window.
"$kelvf" "$tmp/antiflicker.y4m" -q -o /dev/null --vf antiflicker --plot "$out/antiflicker-plot.png"
"$kelvf" strip "$tmp/motionblur.y4m" -o "$out/motionblur.png" --frame 30 --crop 320x180+16+76 --with-input \
    --vf motionblur --vary weight=32,43,64,96
"$kelvf" strip "$tmp/localflicker.y4m" -o "$out/localflicker.png" --frame 24 --crop 320x270+160+45 --with-input \
    --vf localflicker --vary block=64,0

# mean_luma CLIP [CHAIN]: the mean luma of the anti-flicker strip's frame.
mean_luma() {
    "$kelvf" "$1" -q -o /dev/null ${2:+--vf "$2"} --stats "$tmp/stats.csv"
    awk -F, -v n="$antiflicker_frame" '$1 == n { print $5 }' "$tmp/stats.csv"
}
echo "anti-flicker, frame $antiflicker_frame, mean luma: clean $(mean_luma "$tmp/antiflicker-clean.y4m")," \
     "flickering $(mean_luma "$tmp/antiflicker.y4m")"
for w in 5 10 30; do
    echo "  window $w: $(mean_luma "$tmp/antiflicker.y4m" "antiflicker=window=$w")"
done
ls -l "$out"/*.png
