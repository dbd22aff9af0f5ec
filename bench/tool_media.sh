#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One command on a media file against what it replaces, at 1080p and
# 2160p: seconds of the whole run, wall and CPU, best of REPEATS, each on
# the same CPUS.
#   kelvf        kelvf in.mp4 -o out.mp4 --vf CHAIN (libx264, crf 18, medium)
#   kelvf-copy   the same without filters: the codecs' own cost through kelvf
#   pipe         ffmpeg -i in.mp4 -f yuv4mpegpipe - | kelvf - --vf CHAIN |
#                ffmpeg -i in.mp4 -i - -map 1:v -map 0:a -c:a copy -c:v libx264 out.mp4
#   ffmpeg       ffmpeg -i in.mp4 -vf <nearest FFmpeg filters> -c:v libx264 out.mp4
#   ffmpeg-copy  ffmpeg -i in.mp4 -c:v libx264 out.mp4 (no filters)
#   kelvf-fast, pipe-fast  kelvf and the pipe with libx264's ultrafast
#                preset, where the encoder no longer hides what the pipe costs
# The clip is a slow zoom into a real photograph with sound (H.264 and AAC
# in MP4, made by ffmpeg), read from the page cache; outputs go to a
# temporary folder.
# Usage: bench/tool_media.sh KELVF [FRAMES_1080P] [REPEATS] [CPUS]
#   CPUS: a taskset list (default 0-3), so that the figures do not depend
#   on what else the machine runs on its other cores.
set -euo pipefail
kelvf=$1
frames=${2:-120}
repeats=${3:-3}
cpus=${4:-0-3}
photo=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg
chain=antiflicker,defog,sharpen
# What FFmpeg has nearest to each: its deflicker on the same window, a
# per-frame range stretch, an unsharp mask on luma.
ffchain="deflicker=size=10,normalize=smoothing=0:independence=0,unsharp=3:3:0.5:3:3:0"
x264=(-c:v libx264 -crf 18 -preset medium)
fast=(-c:v libx264 -crf 18 -preset ultrafast)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() { taskset -c "$cpus" "$@"; }

# The best wall time and the best CPU time (user and system, every
# process of the command) of REPEATS runs, in seconds. The CPU time moves
# far less than the wall time when other jobs share the machine.
best_of() { # COMMAND...
    local best= cpu= t
    for _ in $(seq "$repeats"); do
        t=$({ TIMEFORMAT='%R %U %S' && time "$@" >/dev/null 2>&1; } 2>&1)
        best=$(echo "$t $best" | awk '{w = $1; if ($4 == "" || w < $4) print w; else print $4}')
        cpu=$(echo "$t $cpu" | awk '{c = $2 + $3; if ($4 == "" || c < $4) print c; else print $4}')
    done
    echo "$best $cpu"
}

one() { run "$kelvf" "$clip" -q --vf "$chain" -o "$tmp/one.mp4"; }
one_copy() { run "$kelvf" "$clip" -q -o "$tmp/copy.mp4"; }
one_fast() { run "$kelvf" "$clip" -q --vf "$chain" --preset ultrafast -o "$tmp/one.mp4"; }
pipe() { # [ENCODER OPTIONS...]
    local enc=("${@:-${x264[@]}}")
    run ffmpeg -nostdin -v error -i "$clip" -f yuv4mpegpipe - |
        run "$kelvf" - -q --vf "$chain" |
        run ffmpeg -nostdin -v error -y -i "$clip" -f yuv4mpegpipe -i - -map 1:v -map 0:a -c:a copy "${enc[@]}" \
            "$tmp/pipe.mp4"
}
pipe_fast() { pipe "${fast[@]}"; }
plain() { run ffmpeg -nostdin -v error -y -i "$clip" -vf "$ffchain" "${x264[@]}" -c:a copy "$tmp/ff.mp4"; }
plain_copy() { run ffmpeg -nostdin -v error -y -i "$clip" "${x264[@]}" -c:a copy "$tmp/ffcopy.mp4"; }

for size in 1920x1080 3840x2160; do
    n=$frames
    [ "$size" = 3840x2160 ] && n=$((frames / 4))
    clip=$tmp/$size.mp4
    ffmpeg -nostdin -v error -loop 1 -i "$photo" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -vf "zoompan=z='1+0.0015*on':d=1:s=$size:fps=25,format=yuv420p" -frames:v "$n" -shortest \
        -c:v libx264 -preset veryfast -crf 20 -c:a aac "$clip"
    cat "$clip" >/dev/null
    for what in one one_copy pipe plain plain_copy one_fast pipe_fast; do
        t=$(best_of "$what")
        echo "$size $n frames $what $(echo "$n $t" | awk '{printf "%.2f s wall (%.1f fps), %.2f s CPU", $2, $1 / $2, $3}')"
    done
done
