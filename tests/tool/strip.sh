#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# `kelvf strip`: the PNG holds one panel per value, each the very picture
# the tool writes for that chain at that frame (its --preview of the same
# run), temporal filters included; bad parameters are refused with the chain
# parser's message before anything is written.
# Usage: strip.sh KELVF
set -uo pipefail
kelvf=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# An odd size, so that defog's padding and the odd chroma are in the picture.
W=65 H=49
ffmpeg -v error -f lavfi -i testsrc2=size=66x50:rate=25 -frames:v 12 -vf scale=$W:$H -pix_fmt yuv420p \
    -f yuv4mpegpipe "$tmp/in.y4m" || fail "ffmpeg could not make the clip"
# The same clip without its first frames: a temporal filter gives a
# different frame when it starts there, so the fixture tells a strip that
# skips the frames before from one that runs them.
ffmpeg -v error -i "$tmp/in.y4m" -vf 'select=gte(n\,7)' -f yuv4mpegpipe "$tmp/late.y4m" || fail "ffmpeg select"

# Pictures side by side: 12 pixels apart and around, under a 30-pixel caption band.
pad=12 top=42

# rgb FILE X Y W H: the md5 of that rectangle of a PNG, as RGB samples.
rgb() {
    ffmpeg -v error -i "$1" -vf "crop=$4:$5:$2:$3" -pix_fmt rgb24 -f rawvideo - | md5sum | cut -d' ' -f1
}

# check FRAME CROP "STRIP OPTIONS" PANEL_CHAIN...: the strip's panel k is
# the after-picture of a --preview run of the k-th chain (a chain "input"
# stands for the unfiltered frame, the preview's before-picture). CROP is
# "WxH+X+Y" or "-".
check() {
    local frame=$1 crop=$2 opts=$3
    shift 3
    local n=$# cw=$W ch=$H cx=0 cy=0
    local -a crop_opt=()
    if [ "$crop" != - ]; then
        IFS='x+' read -r cw ch cx cy <<<"$crop"
        crop_opt=(--crop "$crop")
    fi
    # shellcheck disable=SC2086
    "$kelvf" strip "$tmp/in.y4m" -o "$tmp/strip.png" --frame "$frame" "${crop_opt[@]}" $opts ||
        fail "strip $opts failed"
    local got want="$((n * cw + (n + 1) * pad)),$((ch + top + pad))"
    got=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$tmp/strip.png")
    [ "$got" = "$want" ] || fail "strip $opts is $got, expected $want ($n panels of ${cw}x$ch)"
    local k=0 chain
    for chain in "$@"; do
        local x=$pad vf=(--vf "$chain")
        [ "$chain" = input ] && vf=() || x=$((2 * pad + W))
        "$kelvf" "$tmp/in.y4m" -q -o /dev/null "${vf[@]}" --preview "$frame:$tmp/preview.png" ||
            fail "preview of $chain failed"
        [ "$(rgb "$tmp/strip.png" $((pad + k * (cw + pad))) $top "$cw" "$ch")" = \
          "$(rgb "$tmp/preview.png" $((x + cx)) $((top + cy)) "$cw" "$ch")" ] ||
            fail "strip $opts: panel $k is not frame $frame through $chain"
        k=$((k + 1))
    done
}

check 3 - "--vf sharpen --vary strength=0,0.5,-1" sharpen=strength=0 sharpen=strength=0.5 sharpen=strength=-1
check 7 - "--vf motionblur --vary weight=16,96 --with-input" input motionblur=weight=16 motionblur=weight=96
check 9 - "--vf antiflicker=threshold=16 --vary window=1,5" antiflicker=window=1:threshold=16 \
    antiflicker=window=5:threshold=16
check 5 31x21+10+8 "--vf defog,sharpen=strength=0.3 --vary low=1,10 --vary high=99,90" \
    defog=low=1:high=99,sharpen=strength=0.3 defog=low=10:high=90,sharpen=strength=0.3
check 0 - "--vf antiflicker,motionblur --vary weight=100" antiflicker,motionblur=weight=100

"$kelvf" strip "$tmp/late.y4m" -o "$tmp/late.png" --frame 0 --vf motionblur --vary weight=96 || fail "late strip"
"$kelvf" strip "$tmp/in.y4m" -o "$tmp/strip.png" --frame 7 --vf motionblur --vary weight=96 || fail "strip"
[ "$(rgb "$tmp/late.png" $pad $top $W $H)" != "$(rgb "$tmp/strip.png" $pad $top $W $H)" ] ||
    fail "motion blur shows frame 7 alike with and without the frames before it: the test cannot tell"

# expect STATUS TEXT ARGS...: refused with STATUS and TEXT, and no PNG.
expect() {
    local want=$1 text=$2
    shift 2
    "$kelvf" strip "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    [ "$rc" = "$want" ] || fail "strip $*: exit $rc, expected $want; $(cat "$tmp/err")"
    grep -qF -- "$text" "$tmp/err" || fail "strip $*: no \"$text\" in: $(cat "$tmp/err")"
    [ -e "$tmp/bad.png" ] && fail "strip $*: a refused strip wrote its PNG"
    return 0
}
in=$tmp/in.y4m out=$tmp/bad.png
expect 2 "sharpen: strength=9 is out of range; strength takes auto or -4 to 4" "$in" -o "$out" --vf sharpen --vary strength=0,9
expect 2 'sharpen: "blur=1" is not a parameter; sharpen takes strength' "$in" -o "$out" --vf sharpen --vary blur=1
expect 2 "antiflicker: window=2.5 is not a whole number" "$in" -o "$out" --vf antiflicker --vary window=2.5
expect 2 "no filter of the chain has a parameter low" "$in" -o "$out" --vf sharpen,motionblur --vary low=1
expect 2 'unknown filter "blur"' "$in" -o "$out" --vf blur --vary strength=1
expect 2 "gives 1 values, --vary low=1,5 2" "$in" -o "$out" --vf defog --vary low=1,5 --vary high=99
expect 2 "--vary is required" "$in" -o "$out" --vf sharpen
expect 2 "is not a frame number" "$in" -o "$out" --vf sharpen --vary strength=1 --frame -1
expect 2 "is not WxH+X+Y" "$in" -o "$out" --vf sharpen --vary strength=1 --crop 10x10+5
expect 1 "there is no frame 12; the stream has 12" "$in" -o "$out" --vf sharpen --vary strength=1 --frame 12
expect 1 "does not fit in the 65x49 picture" "$in" -o "$out" --vf sharpen --vary strength=1 --crop 30x10+40+0
expect 1 "is the input file" "$in" -o "$in" --vf sharpen --vary strength=1
echo "ok: picture strips"
