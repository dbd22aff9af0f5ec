#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The kelvf tool's full chain on a real photograph (a slow zoom into one of
# the Debian wallpapers, made by ffmpeg) at 1080p and 2160p, on 1, 2, 4 and
# all cores: frames per second of the whole run (reading, filtering,
# writing), best of REPEATS runs, and whether every thread count gave the
# bytes of one thread.
# Usage: bench/tool_threads.sh KELVF [FRAMES] [REPEATS] [OUTPUT]
#   OUTPUT: where the filtered video goes (default /dev/null; a file
#   makes the writer's copy into the page cache count too).
set -euo pipefail
kelvf=$1
frames=${2:-240}
repeats=${3:-5}
output=${4:-/dev/null}
photo=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg
chain=antiflicker,defog,sharpen,motionblur
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
all=$(nproc)

for size in 1920x1080 3840x2160; do
    clip=$tmp/$size.y4m
    ffmpeg -v error -loop 1 -i "$photo" \
        -vf "zoompan=z='1+0.0015*on':d=1:s=$size:fps=25,format=yuv420p" -frames:v "$frames" \
        -f yuv4mpegpipe "$clip"
    cat "$clip" >/dev/null  # into the page cache
    want=$("$kelvf" "$clip" -q --threads 1 --vf "$chain" -o - | md5sum)
    for threads in 1 2 4 "$all"; do
        best=
        for _ in $(seq "$repeats"); do
            start=$(date +%s.%N)
            "$kelvf" "$clip" -q --threads "$threads" --vf "$chain" -o "$output"
            end=$(date +%s.%N)
            best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
        done
        got=$("$kelvf" "$clip" -q --threads "$threads" --vf "$chain" -o - | md5sum)
        same=$([ "$got" = "$want" ] && echo same || echo DIFFERENT)
        echo "$size threads=$threads $(echo "$frames $best" | awk '{printf "%.0f fps (%.3f s)", $1 / $2, $2}') bytes $same"
    done
done
