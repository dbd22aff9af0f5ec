#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# `kelvf demo` writes its clip, the filtered clip, valid PNG pictures and
# the statistics, and its summary shows the flicker going down.
# Usage: demo.sh KELVF
set -euo pipefail
kelvf=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$kelvf" demo "$tmp/demo" -q >"$tmp/summary.txt"
cat "$tmp/summary.txt"
for f in input.y4m output.y4m preview.png plot.png stats.csv; do
    [ -s "$tmp/demo/$f" ] || fail "$f is missing"
done
for f in preview plot; do
    [ "$(head -c 8 "$tmp/demo/$f.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$f.png is not a PNG"
done
# ffmpeg decodes the pictures whole: cairo wrote valid PNG files.
got=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$tmp/demo/preview.png")
[ "$got" = "1316,414" ] || fail "preview.png is $got, expected before and after side by side (1316,414)"
got=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$tmp/demo/plot.png")
[ "$got" = "960,540" ] || fail "plot.png is $got"
ffmpeg -v error -i "$tmp/demo/preview.png" -f null - || fail "preview.png does not decode"
got=$(ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$tmp/demo/output.y4m")
[ "$got" = "640,360,100" ] || fail "output.y4m holds $got"
[ "$(wc -l <"$tmp/demo/stats.csv")" = 101 ] || fail "stats.csv should have a header and 100 rows"
read -r before after < <(awk '/^flicker/ {print $(NF-1), $NF}' "$tmp/summary.txt")
awk -v b="$before" -v a="$after" 'BEGIN { exit !(a < b / 2) }' || fail "flicker $before -> $after did not halve"
grep -q 'fps' "$tmp/summary.txt" || fail "no speed in the summary"
echo "ok: demo"
