#!/usr/bin/env bash
# The command line's failures: each ends with a message and a non-zero
# status, and none leaves a half-written output behind where it can help it.
# Usage: cli_errors.sh KELVF
set -uo pipefail
kelvf=$1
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

expect 1 'unknown filter "blur"' "$kelvf" "$tmp/in.y4m" -o "$tmp/a.y4m" --vf blur
expect 1 "window takes 1 to 99" "$kelvf" "$tmp/in.y4m" -o "$tmp/a.y4m" --vf antiflicker=window=0
[ -e "$tmp/a.y4m" ] && fail "a refused chain created the output"
expect 1 "is the input file" "$kelvf" "$tmp/in.y4m" -o "$tmp/in.y4m"
expect 1 "is the input file" sh -c '"$0" "$1" >>"$1"' "$kelvf" "$tmp/in.y4m"
expect 1 "is the input file" "$kelvf" "$tmp/in.y4m" -o "$tmp/b.y4m" --plot "$tmp/in.y4m"
[ "$(md5sum <"$tmp/in.y4m")" = "$sum" ] || fail "the input changed"
expect 1 "No space left on device" "$kelvf" "$tmp/in.y4m" -q -o /dev/full
"$kelvf" "$tmp/in.y4m" -q 2>"$tmp/err" | head -c 100 >/dev/null
[ "${PIPESTATUS[0]}" = 1 ] && grep -q "Broken pipe" "$tmp/err" || fail "a closed pipe was not an error"
expect 1 "there is no frame 500" "$kelvf" "$tmp/in.y4m" -q -o "$tmp/c.y4m" --preview 500:"$tmp/p.png"
expect 1 "is not FRAME:FILE.png" "$kelvf" "$tmp/in.y4m" -o "$tmp/c.y4m" --preview p.png
expect 1 "is not a size like 1280x720" "$kelvf" "$tmp/in.y4m" -o "$tmp/c.y4m" --size 0x10
expect 1 "is empty" "$kelvf" /dev/null -o "$tmp/c.y4m"
echo "RIFF" >"$tmp/x.wav"
expect 1 "not a Y4M stream" "$kelvf" "$tmp/x.wav" -o "$tmp/c.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v mpeg4 "$tmp/in.mp4"
expect 1 "decode other video with ffmpeg (ffmpeg -i in.mp4 -f yuv4mpegpipe - | kelvf -" "$kelvf" "$tmp/in.mp4" -o "$tmp/c.y4m"
head -c 20000 "$tmp/in.y4m" >"$tmp/cut.y4m"
expect 1 "the input ends inside frame 4" "$kelvf" "$tmp/cut.y4m" -q -o "$tmp/cut.out.y4m"
expect 2 "--bogus" "$kelvf" "$tmp/in.y4m" --bogus
# Standard output on a terminal (script gives it one, and shows what the
# command wrote there, its message included).
script -qec "\"$kelvf\" \"$tmp/in.y4m\"" /dev/null >"$tmp/out" 2>&1
[ $? = 1 ] && grep -q "standard output is a terminal" "$tmp/out" || fail "video was written to a terminal"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 2 -vf scale=63:48 -pix_fmt yuv420p -f yuv4mpegpipe "$tmp/odd.y4m"
# An odd width is padded for defog, never refused.
"$kelvf" "$tmp/odd.y4m" -q -o "$tmp/d.y4m" --vf antiflicker,defog || fail "defog refused an odd width"
[ "$(stat -c %s "$tmp/d.y4m")" = "$(stat -c %s "$tmp/odd.y4m")" ] || fail "the odd-width output is not whole"
expect 2 "no such filter; the filters are antiflicker" "$kelvf" --help blur
"$kelvf" "$tmp/in.y4m" --progress -o "$tmp/e.y4m" 2>"$tmp/err" || fail "--progress run failed"
grep -q "frame 200/200" "$tmp/err" || fail "no progress line with the known frame count: $(cat "$tmp/err")"
echo "ok: command-line failures"
