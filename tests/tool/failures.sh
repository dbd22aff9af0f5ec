#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs that end badly: a file-size limit midway, a run refused in a folder
# that takes no new file (the output written in place), a thread limit and
# a second signal. Each leaves the whole frames it kept (the bytes of an
# unhindered run, cut at a frame), statistics, cut list and plot of exactly
# those frames, a message naming the output and the frame, every other
# file as it was, and never a temporary file.
# Usage: failures.sh KELVF [SANITIZERS]
set -uo pipefail
kelvf=$1
sanitize=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$tmp" || exit 1

# Four scenes of twelve frames: cuts at 12, 24 and 36.
ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -f yuv4mpegpipe a.y4m &&
    ffmpeg -v error -f lavfi -i smptebars=size=64x48:rate=25 -frames:v 12 -f yuv4mpegpipe b.y4m ||
    fail "ffmpeg could not make the clip"
header=$(head -1 a.y4m | wc -c)
frame=$((6 + 64 * 48 * 3 / 2))
{
    cat a.y4m
    for f in b a b; do tail -c +$((header + 1)) $f.y4m; done
} >in.y4m
chain=defog,sharpen
"$kelvf" in.y4m -q -o ref.y4m --stats ref.csv --cuts ref-cuts.csv --vf $chain || fail "the unhindered run failed"
[ "$(tail -n +2 ref-cuts.csv | cut -d, -f1 | tr '\n' ' ')" = "12 24 36 " ] || fail "the clip's cuts: $(cat ref-cuts.csv)"

# The files a user already has; every case starts from them. The old
# video is longer than any output, so a file written in place that is
# not cut back shows.
reset_files() {
    chmod 755 . ro 2>/dev/null
    rm -rf .??* ro && mkdir ro
    head -c $((header + 60 * frame)) /dev/zero | tr '\0' 'x' >old.y4m
    for f in out.y4m ro/out.y4m; do cp old.y4m $f; done
    for f in st.csv cuts.csv plot.png; do echo "old $f" >$f; done
    chmod 666 ro/out.y4m
    chmod 555 ro
}
no_temporary() {
    local left
    left=$(find . -name '.*' ! -name .)
    [ -z "$left" ] || fail "$1: temporary files left: $left"
}
# holds CASE FILE N: FILE is the unhindered run's first N frames.
holds() {
    local size=$((header + $3 * frame))
    [ "$(stat -c %s "$2")" = $size ] && cmp -s -n $size "$2" ref.y4m || fail "$1: $2 is not the first $3 frames"
}
old() {
    case $2 in
    *.y4m) cmp -s "$2" old.y4m ;;
    *) [ "$(cat "$2")" = "old ${2#ro/}" ] ;;
    esac || fail "$1: $2 was changed"
}
# kept CASE N: the statistics, cuts and plot hold exactly frames 0 to N-1.
kept() {
    head -n $(($2 + 1)) ref.csv | cmp -s - st.csv || fail "$1: the statistics are not the first $2 rows"
    awk -F, -v n="$2" 'NR == 1 || $1 < n' ref-cuts.csv | cmp -s - cuts.csv || fail "$1: cuts $(cat cuts.csv)"
    head -c $((header + $2 * frame)) in.y4m >part.y4m
    "$kelvf" part.y4m -q -o /dev/null --plot part.png --vf $chain && cmp -s part.png plot.png ||
        fail "$1: the plot is not that of $2 frames"
}

# Another user for the folder that takes no new file: the permission
# bits bind root only in a user namespace of its own.
as_user=()
if [ "$(id -u)" = 0 ]; then as_user=(unshare --user); fi
reset_files
if "${as_user[@]}" sh -c ': >ro/probe' 2>/dev/null; then
    echo "note: ro/ takes new files for this user: the in-place cases are left out"
    in_place=no
else
    in_place=yes
fi

# bash -c "$limited" - KIB COMMAND...: COMMAND under a file-size limit.
# The tool turns SIGXFSZ into a failed write itself; a sanitizer's runtime
# writes a file before the tool starts, so under one the shell ignores the
# signal first.
limited='ulimit -f "$1"; shift; exec "$@"'
[ -n "$sanitize" ] && limited="trap '' XFSZ; $limited"

# A file-size limit (in KiB) midway; "in place" writes to ro/. The limit
# falls inside frame 20, or inside the header (nothing kept).
lim20=$(((header + 20 * frame + 2000) / 1024))
while IFS='|' read -r name where limit want_rc keep message; do
    [ -z "$name" ] && continue
    [ "$where" = ro ] && [ $in_place = no ] && continue
    reset_files
    dir=.
    run=()
    if [ "$where" = ro ]; then
        dir=ro
        run=("${as_user[@]}")
    fi
    # The limit is the tool's alone; its messages go through a pipe.
    "${run[@]}" bash -c "$limited" - "$limit" "$kelvf" in.y4m -q -o $dir/out.y4m \
        --stats st.csv --cuts cuts.csv --plot plot.png --vf $chain 2>&1 >/dev/null | cat >err
    rc=${PIPESTATUS[0]}
    [ "$rc" = "$want_rc" ] || fail "$name: exit $rc, expected $want_rc: $(cat err)"
    grep -qF "$message" err || fail "$name: the message: $(cat err)"
    if [ "$keep" = 0 ]; then
        for f in $dir/out.y4m st.csv cuts.csv plot.png; do old "$name" $f; done
    else
        holds "$name" $dir/out.y4m "$keep"
        kept "$name" "$keep"
    fi
    no_temporary "$name"
done <<TABLE
limit at frame 20|.|$lim20|1|20|cannot write ./out.y4m at frame 20: File too large; it keeps frames 0 to 19
limit in the header|.|0|1|0|cannot write ./out.y4m at frame 0: File too large; it is left as it was
in place, limit at frame 20|ro|$lim20|1|20|cannot write ro/out.y4m at frame 20: File too large; it keeps frames 0 to 19
TABLE

# Statistics, cut list and plot each failing on their own (the video goes
# to a device, beyond the limit): each reported, each left as it was.
reset_files
bash -c "$limited" - 0 "$kelvf" in.y4m -q -o /dev/null --stats st.csv --cuts cuts.csv --plot plot.png \
    --vf $chain 2>&1 | cat >err
[ "${PIPESTATUS[0]}" = 1 ] || fail "outputs over the limit: $(cat err)"
for f in st.csv cuts.csv plot.png; do
    grep -qF "cannot write $f: File too large; it is left as it was" err || fail "no word of $f: $(cat err)"
    old "outputs over the limit" $f
done
no_temporary "outputs over the limit"

# In place: a run refused in frame 0 leaves the file as it was; one cut at
# frame 17 leaves 17 frames, the old bytes after them gone.
if [ $in_place = yes ]; then
    head -c $((header + 100)) in.y4m >cut0.y4m
    head -c $((header + 17 * frame + 100)) in.y4m >cut17.y4m
    while IFS='|' read -r input keep message; do
        [ -z "$input" ] && continue
        reset_files
        "${as_user[@]}" "$kelvf" $input -q -o ro/out.y4m --vf $chain 2>err
        rc=$?
        [ "$rc" = 1 ] && grep -qF "$message" err || fail "in place, $input: exit $rc: $(cat err)"
        if [ "$keep" = 0 ]; then old "in place, $input" ro/out.y4m; else holds "in place, $input" ro/out.y4m "$keep"; fi
        no_temporary "in place, $input"
    done <<'TABLE'
cut0.y4m|0|the input ends inside frame 0
cut17.y4m|17|the input ends inside frame 17
TABLE
fi

# A thread limit: the run goes on with the threads that start, and gives
# the same bytes. The address-space limit is one sanitizers cannot run
# under.
if [ -z "$sanitize" ]; then
    reset_files
    bash -c 'ulimit -v 300000; exec "$@"' - "$kelvf" in.y4m -q -o out.y4m --stats st.csv --vf $chain \
        --threads 256 2>err
    rc=$?
    [ "$rc" = 0 ] && grep -q "filtering threads could be started" err || fail "thread limit: exit $rc: $(cat err)"
    holds "thread limit" out.y4m 48
    cmp -s st.csv ref.csv || fail "thread limit: the statistics differ"
    no_temporary "thread limit"

    # The pictures read ahead follow the threads that run, not those asked
    # for: with the video going to a pipe that is never read, the reader
    # stops once the pool is full, within the threads kept + 3 pictures
    # (and the buffers of 1 MiB on either side) of a clip of 64.
    reset_files
    ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 64 -f yuv4mpegpipe long.y4m ||
        fail "ffmpeg could not make the long clip"
    mkfifo video
    sleep 60 <video &
    holder=$!
    bash -c 'ulimit -v 300000; exec "$@"' - "$kelvf" long.y4m -q -o video --vf $chain --threads 256 2>err &
    pid=$!
    input_at() {
        local fd
        fd=$(find /proc/$pid/fd -lname '*/long.y4m' -printf %f 2>/dev/null)
        [ -n "$fd" ] && awk '/^pos:/ { print $2 }' /proc/$pid/fdinfo/$fd 2>/dev/null
    }
    at=$(input_at) last=
    for _ in $(seq 50); do
        sleep 0.2
        last=$at at=$(input_at)
        [ -n "$at" ] && [ "$at" = "$last" ] && break
    done
    kept_threads=$(sed -n 's/.*the run goes on with \([0-9]*\).*/\1/p' err)
    kill -INT $pid
    sleep 0.2
    kill -INT $pid
    wait $pid
    kill $holder 2>/dev/null
    wait $holder 2>/dev/null
    [ -n "$kept_threads" ] || fail "thread limit, pool: no word of the threads: $(cat err)"
    long_frame=$((6 + 320 * 240 * 3 / 2))
    [ -n "$at" ] && [ "$at" -le $(((kept_threads + 3) * long_frame + (2 << 20) + 100)) ] ||
        fail "thread limit, pool: with $kept_threads threads the input was read to byte $at of $(stat -c %s long.y4m)"
    rm -f video long.y4m
    no_temporary "thread limit, pool"
fi

# A second SIGINT while the run cannot end (its video goes to a pipe that
# is never read) ends the tool at once: every file not in place yet stays
# as it was.
reset_files
mkfifo video
sleep 60 <video &
holder=$!
"$kelvf" in.y4m -q -o video --stats st.csv --cuts cuts.csv --plot plot.png --vf $chain 2>err &
pid=$!
for _ in $(seq 100); do
    [ -n "$(find . -name '.st.csv.kelvf-*')" ] && break
    sleep 0.05
done
sleep 0.3
kill -INT $pid
sleep 0.3
kill -0 $pid 2>/dev/null || fail "second signal: the run ended at the first: $(cat err)"
kill -INT $pid
wait $pid
rc=$?
kill $holder 2>/dev/null
wait $holder 2>/dev/null
[ "$rc" = 130 ] || fail "second signal: exit $rc: $(cat err)"
for f in st.csv cuts.csv plot.png out.y4m; do old "second signal" $f; done
no_temporary "second signal"
echo "ok: failures"
