#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The command line's refusals and the run's failures: each ends with its
# message and its status (2 for a refusal of the command line, 1 for a
# failure of the run), and none leaves a half-written output behind.
# Usage: cli_errors.sh KELVF [SANITIZERS]
set -uo pipefail
kelvf=$1
sanitizers=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# expect STATUS TEXT COMMAND...: the command exits with STATUS and says TEXT.
expect() {
    local want=$1 text=$2
    shift 2
    "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    [ "$rc" = "$want" ] || fail "$*: exit $rc, expected $want; $(cat "$tmp/err")"
    grep -qF -- "$text" "$tmp/err" || fail "$*: no \"$text\" in: $(cat "$tmp/err")"
}

ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 200 -f yuv4mpegpipe "$tmp/in.y4m"
sum=$(md5sum <"$tmp/in.y4m")
in=$tmp/in.y4m
o=$tmp/a.y4m
printf 'YUV4MPEG2 W64 H48 F25:1\r\nFRAME\n' >"$tmp/crlf.y4m"
printf 'YUV4MPEG2 Wabc H48\n' >"$tmp/wabc.y4m"
echo "RIFF" >"$tmp/x.wav"
head -c 20000 "$in" >"$tmp/cut.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v mpeg4 "$tmp/in.mp4"

# status | text on standard error | arguments
while IFS='|' read -r status text args; do
    [ -z "$status" ] && continue
    eval "set -- $args"
    expect "$status" "$text" "$kelvf" "$@"
done <<TABLE
2|unknown filter "blur"|"$in" -o "$o" --vf blur
2|unknown filter "foo"|"$in" -o "$o" --vf foo
2|an empty filter name|"$in" -o "$o" --vf ,,
2|window takes 1 to 99|"$in" -o "$o" --vf antiflicker=window=0
2|strength=5 is out of range; strength takes auto or -4 to 4|"$in" -o "$o" --vf sharpen=strength=5
2|strength=0x1 is not a number|"$in" -o "$o" --vf sharpen=strength=0x1
2|strength=inf is not a number|"$in" -o "$o" --vf sharpen=strength=inf
2|strength= 1 is not a number|"$in" -o "$o" "--vf=sharpen=strength= 1"
2|window=1.5e0 is not a whole number|"$in" -o "$o" --vf antiflicker=window=1.5e0
2|is not a size like 1280x720|"$in" -o "$o" --size 0x48
2|is not a size like 1280x720|"$in" -o "$o" --size 64x
2|--rate 0 is not a rate|"$in" -o "$o" --size 64x48 --rate 0
2|--rate is for raw input|"$in" -o "$o" --rate 25
2|--threads 0 is not a number of threads|"$in" -o "$o" --threads 0
2|is not FRAME:FILE.png|"$in" -o "$o" --preview p.png
2|--bogus|"$in" --bogus
2|--range|"$in" -o "$o" --range tv
2|--scene-cuts|"$in" -o "$o" --scene-cuts 0
2|excludes|"$in" -o "$o" --lookahead 5 --no-lookahead
2|standard output carries the video|"$in" --cuts -
2|is the input file|"$in" -o "$tmp/b.y4m" --cuts "$in"
2|--pix-fmt is for raw input (--size) or output (--raw)|"$in" -o "$o" --pix-fmt nv12
2|yuv420p (I420) or nv12|"$in" -o "$tmp/c.yuv" --raw --pix-fmt nv21
2|no input given|-o "$o"
2|is the input file|"$in" -o "$in"
2|is the input file|"$in" -o "$tmp/b.y4m" --plot "$in"
2|is the input file|"$in" -o "$tmp/b.y4m" --stats "$tmp/./in.y4m"
1|cannot open $tmp/none.y4m: No such file or directory|"$tmp/none.y4m" -o "$o"
1|is empty|/dev/null -o "$o"
1|not a Y4M stream|"$tmp/x.wav" -o "$o"
2|--encoder-option are for media files; $o is written as Y4M|"$tmp/in.mp4" -o "$o" --codec libx264
1|ends in a carriage return (a CRLF line end)|"$tmp/crlf.y4m" -o "$o"
1|width "abc" is not a number|"$tmp/wabc.y4m" -o "$o"
1|the input ends inside frame 4|"$tmp/cut.y4m" -q -o "$tmp/cut.out.y4m"
1|No space left on device|"$in" -q -o /dev/full
1|there is no frame 500|"$in" -q -o "$tmp/c.y4m" --preview 500:"$tmp/p.png"
1|cannot create $tmp/no/plot.png: No such file or directory|"$in" -q -o "$tmp/c.y4m" --plot "$tmp/no/plot.png"
1|cannot create $tmp/in.y4m/p.png: Not a directory|"$in" -q -o "$tmp/c.y4m" --preview 1:"$tmp/in.y4m/p.png"
TABLE
[ -e "$o" ] && fail "a refused run created the output"
[ "$(md5sum <"$in")" = "$sum" ] || fail "the input changed"
expect 2 "is the input file" sh -c '"$0" "$1" 1<>"$1"' "$kelvf" "$in"
expect 1 "standard output is closed" sh -c '"$0" "$1" -q >&-' "$kelvf" "$in"
expect 1 "standard input is closed" sh -c '"$0" - -q -o "$1" <&-' "$kelvf" "$o"
expect 2 "no such filter; the filters are antiflicker" "$kelvf" --help blur
# A refused demo chain writes nothing at all.
expect 2 'unknown filter "bogus"' "$kelvf" demo "$tmp/demo" --vf bogus
[ -e "$tmp/demo" ] && fail "a refused demo chain wrote $(ls "$tmp/demo")"

"$kelvf" "$in" -q 2>"$tmp/err" | head -c 100 >/dev/null
[ "${PIPESTATUS[0]}" = 1 ] && grep -q "Broken pipe" "$tmp/err" || fail "a closed pipe was not an error"
# The cut list, on standard output when the video goes to a file: testsrc2
# is one scene.
"$kelvf" "$in" -q -o "$tmp/c.y4m" --cuts - >"$tmp/cuts" || fail "--cuts - failed"
[ "$(cat "$tmp/cuts")" = "frame,seconds,time" ] || fail "cuts in one scene: $(cat "$tmp/cuts")"
# Standard output on a terminal (script gives it one, and shows what the
# command wrote there, its message included).
script -qec "\"$kelvf\" \"$in\"" /dev/null >"$tmp/out" 2>&1
[ $? = 1 ] && grep -q "standard output is a terminal" "$tmp/out" || fail "video was written to a terminal"

ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 2 -vf scale=63:48 -pix_fmt yuv420p -f yuv4mpegpipe "$tmp/odd.y4m"
# An odd width is padded for defog, never refused.
"$kelvf" "$tmp/odd.y4m" -q -o "$tmp/d.y4m" --vf antiflicker,defog || fail "defog refused an odd width"
[ "$(stat -c %s "$tmp/d.y4m")" = "$(stat -c %s "$tmp/odd.y4m")" ] || fail "the odd-width output is not whole"
"$kelvf" "$in" --progress -o "$tmp/e.y4m" 2>"$tmp/err" || fail "--progress run failed"
grep -q "frame 200/200" "$tmp/err" || fail "no progress line with the known frame count: $(cat "$tmp/err")"

# Interlaced input: one warning when a filter that mixes the fields runs,
# none otherwise, and the stream is filtered anyway.
sed '1s/ Ip / It /' "$in" >"$tmp/tff.y4m"
head -1 "$tmp/tff.y4m" | grep -q " It " || fail "no interlaced fixture"
"$kelvf" "$tmp/tff.y4m" -q -o "$tmp/f.y4m" --vf sharpen,motionblur 2>"$tmp/err" || fail "interlaced input refused"
[ "$(grep -c "warning: the input is interlaced (It): sharpen and motionblur filter" "$tmp/err")" = 1 ] ||
    fail "no single interlace warning: $(cat "$tmp/err")"
cmp -s "$tmp/f.y4m" "$tmp/tff.y4m" && fail "interlaced input was not filtered"
"$kelvf" "$tmp/tff.y4m" -q -o "$tmp/g.y4m" --vf antiflicker,defog 2>"$tmp/err"
[ -s "$tmp/err" ] && fail "a warning where no filter mixes fields: $(cat "$tmp/err")"

# A stream that claims the largest size and ends at once takes next to no
# memory: pictures are allocated as frames arrive and filled as read.
printf 'YUV4MPEG2 W16384 H16384 F25:1\nFRAME\n' >"$tmp/huge.y4m"
/usr/bin/time -f "%M" -o "$tmp/rss" "$kelvf" "$tmp/huge.y4m" -q -o "$tmp/h.y4m" \
    --vf antiflicker,defog,sharpen,motionblur 2>"$tmp/err"
grep -q "the input ends inside frame 0" "$tmp/err" || fail "huge stream: $(cat "$tmp/err")"
# (The thread sanitizer's allocator clears what it hands out.)
[[ $sanitizers == *thread* ]] || [ "$(tail -1 "$tmp/rss")" -lt 300000 ] ||
    fail "a 38-byte stream took $(tail -1 "$tmp/rss") KB"
echo "ok: command-line failures"
