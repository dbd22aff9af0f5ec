#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# ffmpeg's test pattern piped through kelvf as Y4M (and as raw I420) and
# read back by ffmpeg: the same number of frames, the same size, and with
# no filter the very same pictures.
# Usage: ffmpeg_round_trip.sh KELVF CHAIN
set -euo pipefail
kelvf=$1 chain=$2
for t in ffmpeg ffprobe; do
    command -v "$t" >/dev/null || { echo "FAIL: $t is missing (scripts/packages.txt installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# probe FILE [ffprobe input options...] -> "WIDTH,HEIGHT,FRAMES"
probe() {
    local f=$1
    shift
    ffprobe -v error "$@" -count_frames -select_streams v:0 \
        -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$f"
}

pattern() { # WIDTH HEIGHT FRAMES (the source itself rounds odd sizes to even ones)
    ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v "$3" -vf "scale=$1:$2" -pix_fmt yuv420p \
        -f yuv4mpegpipe -
}

# The full chain on an even size; an odd size (defog refuses odd widths).
pattern 320 240 48 | "$kelvf" - -q --vf "$chain" | ffmpeg -v error -f yuv4mpegpipe -i - -f yuv4mpegpipe "$tmp/out.y4m"
got=$(probe "$tmp/out.y4m")
[ "$got" = "320,240,48" ] || fail "full chain: ffprobe read $got, expected 320,240,48"

odd_chain=$(echo "$chain" | tr ',' '\n' | grep -v '^defog' | paste -sd, -)
pattern 321 241 17 >"$tmp/odd.y4m"
"$kelvf" "$tmp/odd.y4m" -q --vf "$odd_chain" -o "$tmp/odd_out.y4m"
got=$(probe "$tmp/odd_out.y4m")
[ "$got" = "321,241,17" ] || fail "odd size: ffprobe read $got, expected 321,241,17"

# No filters: ffmpeg must decode exactly the pictures it encoded, for both
# sizes, through Y4M and through raw I420 in both directions.
pattern 320 240 12 >"$tmp/even.y4m"
for f in even odd; do
    "$kelvf" "$tmp/$f.y4m" -q -o "$tmp/$f.copy.y4m"
    want=$(ffmpeg -v error -i "$tmp/$f.y4m" -f framemd5 - | grep -v '^#')
    have=$(ffmpeg -v error -i "$tmp/$f.copy.y4m" -f framemd5 - | grep -v '^#')
    [ "$want" = "$have" ] || fail "$f: the pictures changed without a filter"
done
ffmpeg -v error -i "$tmp/odd.y4m" -f rawvideo -pix_fmt yuv420p - |
    "$kelvf" - -q --size 321x241 --rate 30000:1001 --raw -o "$tmp/odd.yuv"
got=$(probe "$tmp/odd.yuv" -f rawvideo -video_size 321x241 -pixel_format yuv420p)
[ "$got" = "321,241,17" ] || fail "raw: ffprobe read $got, expected 321,241,17"
want=$(ffmpeg -v error -i "$tmp/odd.y4m" -f framemd5 - | grep -v '^#' | cut -d, -f5-)
have=$(ffmpeg -v error -f rawvideo -video_size 321x241 -pixel_format yuv420p -i "$tmp/odd.yuv" -f framemd5 - |
    grep -v '^#' | cut -d, -f5-)
[ "$want" = "$have" ] || fail "raw: the pictures changed without a filter"

# Raw NV12 (--pix-fmt nv12) in and out: without a filter ffmpeg's own
# conversion comes back, into Y4M too; with the chain, the very bytes of
# the I420 run converted by ffmpeg.
nv12() { ffmpeg -v error -f yuv4mpegpipe -i "$1" -f rawvideo -pix_fmt nv12 -; }
for f in even odd; do
    size=$([ $f = even ] && echo 320x240 || echo 321x241)
    nv12 "$tmp/$f.y4m" >"$tmp/$f.nv12"
    "$kelvf" "$tmp/$f.nv12" -q --size "$size" --pix-fmt nv12 --raw -o "$tmp/$f.copy.nv12"
    cmp -s "$tmp/$f.nv12" "$tmp/$f.copy.nv12" || fail "$f: raw NV12 changed without a filter"
    "$kelvf" "$tmp/$f.nv12" -q --size "$size" --pix-fmt nv12 -o "$tmp/$f.from_nv12.y4m"
    cmp -s <(nv12 "$tmp/$f.y4m") <(nv12 "$tmp/$f.from_nv12.y4m") || fail "$f: NV12 read into Y4M is not ffmpeg's"
    "$kelvf" "$tmp/$f.y4m" -q --vf "$chain" -o "$tmp/$f.filtered.y4m"
    "$kelvf" "$tmp/$f.nv12" -q --size "$size" --pix-fmt nv12 --raw --vf "$chain" -o "$tmp/$f.filtered.nv12"
    cmp -s <(nv12 "$tmp/$f.filtered.y4m") "$tmp/$f.filtered.nv12" || fail "$f: the chain on NV12 is not its I420 result"
    cmp -s "$tmp/$f.nv12" "$tmp/$f.filtered.nv12" && fail "$f: the chain left NV12 unchanged"
done
echo "ok: ffmpeg round trips"
