#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The tool's outputs: two outputs on one file are refused whatever the
# name says, a refused run leaves every existing file as it was, and a run
# that fails or is interrupted midway leaves whole frames (and their
# statistics) in place of the old files, never a temporary file.
# Usage: outputs.sh KELVF
set -uo pipefail
kelvf=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$tmp" || exit 1

ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 40 -f yuv4mpegpipe in.y4m
header=$(head -1 in.y4m | wc -c)
frame=$((6 + 64 * 48 * 3 / 2))
mkdir sub
# The files a user already has; every case starts from them.
reset_files() {
    find . -name '.*' ! -name . -delete
    for f in out.y4m stats.csv plot.png sub/pic.png; do echo "old $f" >"$f"; done
    ln -sf out.y4m link.y4m
    ln -f stats.csv hard.csv
}
untouched() {
    for f in out.y4m stats.csv plot.png sub/pic.png; do
        [ "$(cat "$f")" = "old $f" ] || fail "$1: $f was changed"
    done
    local left
    left=$(find . -name '.*' ! -name .)
    [ -z "$left" ] || fail "$1: temporary files left: $left"
}

# Two outputs on one file: by the same name, through ./ or .., a symbolic
# link, a hard link, or standard output; refused before anything is opened.
while IFS='|' read -r args; do
    [ -z "$args" ] && continue
    reset_files
    eval "\"$kelvf\" in.y4m -q $args" 2>err
    rc=$?
    [ "$rc" = 2 ] && grep -q "are the same file" err || fail "$args: exit $rc: $(cat err)"
    untouched "$args"
done <<'TABLE'
-o out.y4m --stats out.y4m
-o out.y4m --plot out.y4m
-o out.y4m --preview 3:out.y4m
--stats stats.csv --plot stats.csv -o /dev/null
-o out.y4m --stats ./out.y4m
-o out.y4m --plot sub/../out.y4m
-o new.y4m --stats ./sub/../new.y4m
-o link.y4m --stats out.y4m
-o out.y4m --stats "$PWD/link.y4m"
-o out.y4m --stats stats.csv --plot hard.csv
-o - --stats - >/dev/null
-o - --stats out.y4m 1<>out.y4m
-o - --plot plot.png 1>>plot.png
TABLE
[ -e new.y4m ] && fail "a refused run created new.y4m"
# A second /dev/null is no clash.
"$kelvf" in.y4m -q -o /dev/null --stats /dev/null || fail "two outputs to /dev/null refused"

# Runs refused or failing before their first frame: every existing file
# stays as it was, whatever the reason and whichever output it concerns.
printf 'YUV4MPEG2 W64 H48 C444\n' >c444.y4m
head -c $((header + 100)) in.y4m >cut0.y4m
while IFS='|' read -r status args; do
    [ -z "$status" ] && continue
    reset_files
    eval "\"$kelvf\" $args" 2>err
    rc=$?
    [ "$rc" = "$status" ] || fail "$args: exit $rc, expected $status: $(cat err)"
    untouched "$args"
done <<'TABLE'
2|in.y4m -q -o out.y4m --stats stats.csv --vf bogus
2|in.y4m -q -o out.y4m --stats stats.csv --size 0x48
1|in.y4m -q -o out.y4m --stats no/such.csv
1|in.y4m -q -o out.y4m --stats stats.csv --plot no/such.png
1|in.y4m -q -o out.y4m --plot plot.png --preview 1:/proc/pic.png
1|c444.y4m -q -o out.y4m --stats stats.csv --plot plot.png
1|cut0.y4m -q -o out.y4m --stats stats.csv --plot plot.png --preview 0:sub/pic.png
1|missing.y4m -q -o out.y4m --stats stats.csv
TABLE

# frames FILE: the whole frames a Y4M output holds; fails on a partial one.
frames() {
    local size
    size=$(stat -c %s "$1")
    [ $(((size - header) % frame)) = 0 ] || fail "$1 ends inside a frame ($size bytes)"
    echo $(((size - header) / frame))
}

# A run failing midway replaces the old files with the whole frames
# before the failure and their statistics rows.
head -c $((header + 17 * frame + 1000)) in.y4m >cut17.y4m
reset_files
"$kelvf" cut17.y4m -q -o out.y4m --stats stats.csv --plot plot.png --vf antiflicker,sharpen --threads 4 2>err
[ $? = 1 ] && grep -q "the input ends inside frame 17" err || fail "cut input: $(cat err)"
[ "$(frames out.y4m)" = 17 ] || fail "the cut run left $(frames out.y4m) frames"
[ "$(wc -l <stats.csv)" = 18 ] || fail "the cut run's statistics have $(wc -l <stats.csv) lines"
[ "$(cat hard.csv)" = "old stats.csv" ] || fail "the other name of a hard link was written through"
[ "$(readlink link.y4m)" = out.y4m ] || fail "the symbolic link was replaced"
left=$(find . -name '.*' ! -name .)
[ -z "$left" ] || fail "temporary files left: $left"

# SIGINT or SIGTERM while frames are still coming: the frames read are
# filtered and written whole, the status is the one shells expect, and the
# output written through a symbolic link lands in the link's target.
for case in INT:130 TERM:143; do
    sig=${case%:*}
    want=${case#*:}
    reset_files
    rm -f feed && mkfifo feed
    # Nine frames and a bit, then a pipe that stays open.
    (head -c $((header + 9 * frame + 2000)) in.y4m && exec sleep 60) >feed 2>/dev/null &
    feeder=$!
    "$kelvf" - -q -o link.y4m --stats stats.csv --vf antiflicker,defog,sharpen,motionblur <feed 2>err &
    pid=$!
    # Until the first nine frames have gone through (the stats file is
    # written at the end, so watch the temporary output).
    for _ in $(seq 100); do
        t=$(ls -A | grep '^\.out\.y4m\.' | head -1)
        [ -n "$t" ] && [ "$(stat -c %s "$t")" -ge $((header + 9 * frame)) ] && break
        sleep 0.1
    done
    kill -s "$sig" "$pid"
    wait "$pid"
    rc=$?
    kill "$feeder" 2>/dev/null
    wait "$feeder" 2>/dev/null
    [ "$rc" = "$want" ] || fail "SIG$sig: exit $rc, expected $want: $(cat err)"
    grep -q "stopped by SIG$sig" err || fail "SIG$sig: $(cat err)"
    [ "$(frames out.y4m)" = 9 ] || fail "SIG$sig left $(frames out.y4m) frames"
    [ "$(wc -l <stats.csv)" = 10 ] || fail "SIG$sig: $(wc -l <stats.csv) statistics lines"
    [ -L link.y4m ] || fail "SIG$sig: the link was replaced"
done
echo "ok: outputs"
