#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Media files in and out: a table of short clips made by ffmpeg, each run
# through the tool and checked for everything a user keeps from the input.
#  - lossless (--codec ffv1): the filtered pictures are byte for byte those
#    of the Y4M pipe through ffmpeg on the same decoded frames;
#  - default encoder, same container: every packet of the other streams as
#    the input had it (data and timestamps), every video timestamp, the
#    frame count, the colour description, metadata, chapters, rotation;
#  - the cut list's times are the frames' own, the progress line counts to
#    the container's length, --stats, --plot, --preview and strip work;
#  - SIGINT mid-run leaves a file ffprobe reads, every frame whole, with
#    the sound up to its end; the errors say what is wrong.
# Usage: media.sh KELVF
set -euo pipefail
kelvf=$1
for t in ffmpeg ffprobe; do
    command -v "$t" >/dev/null || { echo "FAIL: $t is missing (scripts/packages.txt installs it)"; exit 1; }
done
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*"; exit 1; }
ff() { ffmpeg -nostdin -v error -y "$@"; }
chain=antiflicker,defog,sharpen

# The clips: name, then ffmpeg's arguments after the inputs below. Two
# seconds of testsrc2 with a hard cut to smptebars at one second, sound.
pattern=(-f lavfi -i "testsrc2=size=96x64:rate=25:duration=1" -f lavfi -i "smptebars=size=96x64:rate=25:duration=1"
    -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=2")
join='[0:v][1:v]concat=n=2:v=1:a=0'
printf '1\n00:00:00,100 --> 00:00:00,900\nhello\n\n2\n00:00:01,000 --> 00:00:01,500\nworld\n' >s.srt
printf ';FFMETADATA1\ntitle=Tagged\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n' >meta.txt
ff "${pattern[@]}" -filter_complex "$join" -map 2:a -c:v libx264 -c:a aac sound.mp4
ff "${pattern[@]}" -filter_complex "$join" -map 2:a -c:v libx264 -c:a flac sound.mkv
# Variable frame rate: every third frame 17 ms late. (Sound with a codec
# delay, Opus or AAC, would make Matroska's muxer move the video by that
# much on each pass, as it does for ffmpeg -c copy.)
ff "${pattern[@]}" -filter_complex "$join,settb=1/1000,setpts='N*40+if(mod(N,3),0,17)'" -map 2:a -fps_mode passthrough \
    -c:v libx264 -c:a flac vfr.mkv
ff "${pattern[@]}" -filter_complex "$join,format=bgr0" -map 2:a -c:v ffv1 -c:a pcm_s16le rgb.mkv
ff "${pattern[@]}" -filter_complex "$join,format=yuv422p10le" -map 2:a -c:v libx264 -c:a aac 10bit.mkv
ff "${pattern[@]}" -i meta.txt -filter_complex "$join" -map 2:a -map_metadata 3 -map_chapters 3 -c:v libx264 -c:a aac \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range pc tagged.tmp.mp4
ff -i tagged.tmp.mp4 -map 0 -c copy -metadata:s:v:0 rotate=90 tagged.mp4
ff "${pattern[@]}" -i s.srt -filter_complex "$join" -map 2:a -map 3 -c:v libx264 -c:a aac -c:s srt subtitle.mkv

# ffprobe's answers, one line each (without the empty fields side data
# leaves at the end).
probe() { ffprobe -v error -of csv=p=0 "$@" | sed 's/,*$//'; }
video_ts() { probe -select_streams v:0 -show_entries frame=pts_time "$1" | grep .; }
colour() {
    probe -select_streams v:0 -show_entries \
        stream=color_range,color_space,color_transfer,color_primaries,chroma_location "$1"
}
extras() { # metadata title, chapters, rotation
    probe -show_entries format_tags=title "$1"
    probe -show_entries chapter=start_time,end_time "$1"
    ffprobe -v error -show_streams -select_streams v:0 "$1" | grep '^rotation=' || true
}
# Every packet of stream N as framemd5 lists it: timestamps, size, hash.
packets() { ffmpeg -nostdin -v error -i "$1" -map "0:$2" -c copy -f framemd5 - | grep -v '^#'; }
pictures() { ffmpeg -nostdin -v error -i "$1" -fps_mode passthrough -f rawvideo - | md5sum; }

for clip in sound.mp4 sound.mkv vfr.mkv rgb.mkv 10bit.mkv tagged.mp4 subtitle.mkv; do
    ext=${clip##*.}
    # Lossless: the pictures of the Y4M pipe on the same decoded frames
    # (full-range 4:2:0 goes into Y4M as it is; -pix_fmt would convert it;
    # the rotation is the player's to apply, as in the media output).
    convert=(-pix_fmt yuv420p)
    [ "$(probe -select_streams v:0 -show_entries stream=pix_fmt "$clip")" != yuvj420p ] || convert=()
    ff -noautorotate -i "$clip" -fps_mode passthrough "${convert[@]}" -f yuv4mpegpipe - | "$kelvf" - -q --vf "$chain" -o ref.y4m
    "$kelvf" "$clip" --vf "$chain" --codec ffv1 -o lossless.mkv --progress 2>err || fail "$clip: ffv1 run: $(cat err)"
    [ "$(pictures lossless.mkv)" = "$(pictures ref.y4m)" ] || fail "$clip: the ffv1 output differs from the Y4M path's"
    frames=$(probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "$clip")
    # The total comes from the container's length, which the sound may
    # make a frame longer.
    total=$(tr '\r' '\n' <err | grep -o "^frame $frames/[0-9]*" | tail -1 | cut -d/ -f2)
    [ -n "$total" ] && ((total >= frames && total <= frames + 1)) ||
        fail "$clip: the progress line does not count to $frames: $(tr '\r' '\n' <err)"

    # The default encoder into the input's own container.
    "$kelvf" "$clip" -q --vf "$chain" -o "out.$ext" 2>err || fail "$clip: run: $(cat err)"
    [ "$(video_ts "out.$ext")" = "$(video_ts "$clip")" ] || fail "$clip: the video timestamps changed"
    [ "$(probe -select_streams v:0 -show_entries stream=codec_name "out.$ext")" = h264 ] ||
        fail "$clip: not encoded with libx264"
    case $clip in
    rgb.mkv) want=tv,smpte170m,unknown,unknown,left ;;  # converted: BT.601, limited range, MPEG-2 siting
    10bit.mkv) want=$(colour "$clip" | sed 's/,[a-z]*$/,left/') ;;
    *) want=$(colour "$clip") ;;
    esac
    [ "$(colour "out.$ext")" = "$want" ] || fail "$clip: colour $(colour "out.$ext"), expected $want"
    [ "$(extras "out.$ext")" = "$(extras "$clip")" ] || fail "$clip: metadata, chapters or rotation lost"
    streams=$(probe -show_entries stream=index "$clip" | tail -n +2)
    for s in $streams; do
        [ "$(packets "out.$ext" "$s")" = "$(packets "$clip" "$s")" ] || fail "$clip: stream $s's packets changed"
    done
    case $clip in
    rgb.mkv) grep -q "bgr0; it is converted to 8-bit 4:2:0" err || fail "rgb: no conversion line: $(cat err)" ;;
    10bit.mkv) grep -q "yuv422p10le; .*precision above 8 bits is lost" err || fail "10bit: no line: $(cat err)" ;;
    *) [ ! -s err ] || fail "$clip: unexpected messages: $(cat err)" ;;
    esac
done

# A stream the container cannot hold is left out with a line naming it.
"$kelvf" subtitle.mkv -q -o sub.mp4 2>err
grep -q "subtitle stream 2 (subrip) is left out: the mp4 container cannot hold it" err || fail "srt into mp4: $(cat err)"
[ "$(probe -show_entries stream=codec_type sub.mp4 | paste -sd,)" = video,audio ] || fail "srt into mp4: streams"
# Another container keeps timestamps in its own units: the data is the same.
[ "$(packets sub.mp4 1 | cut -d, -f5-)" = "$(packets subtitle.mkv 1 | cut -d, -f5-)" ] ||
    fail "srt into mp4: the sound changed"

# Standard input, probed and named, into standard output, and a pipe by
# name (read through the tool, which already took its first bytes): the
# pictures of the file read by its path.
"$kelvf" vfr.mkv -q --vf "$chain" --codec ffv1 -o by_path.mkv
"$kelvf" - -q --input-format matroska --vf "$chain" --codec ffv1 --output-format matroska <vfr.mkv >piped.mkv
[ "$(pictures piped.mkv)" = "$(pictures by_path.mkv)" ] || fail "standard input: other pictures than from the file"
[ "$(video_ts piped.mkv)" = "$(video_ts vfr.mkv)" ] || fail "standard input: the timestamps changed"
"$kelvf" <(cat vfr.mkv) -q --vf "$chain" --codec ffv1 -o named.mkv
[ "$(pictures named.mkv)" = "$(pictures by_path.mkv)" ] || fail "a named pipe: other pictures than from the file"
[ "$(video_ts named.mkv)" = "$(video_ts vfr.mkv)" ] || fail "a named pipe: the timestamps changed"

# The rest of the tool: the cut at one second by the frame's own time (frame
# 25 is shown at 1.017 s here), statistics, plot, preview, strip.
"$kelvf" vfr.mkv -q --vf "$chain" --codec ffv1 -o c.mkv --cuts cuts.csv --stats st.csv --plot p.png --preview 3:v.png
want=$(video_ts vfr.mkv | sed -n 26p)
[ "$(sed -n 2p cuts.csv | cut -d, -f1,2)" = "25,$(printf %.3f "$want")" ] || fail "cuts: $(cat cuts.csv), frame 25 at $want"
[ "$(($(wc -l <st.csv) - 1))" = 50 ] || fail "stats: $(wc -l <st.csv) lines for 50 frames"
for png in p.png v.png; do
    [ "$(probe -show_entries stream=codec_name "$png")" = png ] || fail "$png is not a picture"
done
"$kelvf" strip sound.mp4 -o strip.png --frame 30 --vf sharpen --vary strength=0,0.5
[ "$(probe -show_entries stream=codec_name strip.png)" = png ] || fail "strip from a media file"

# SIGINT while the input waits: the frames read so far are written with
# the sound up to their end, and the file's trailer, so that it plays.
ff -f lavfi -i "testsrc2=size=96x64:rate=25:duration=20" -f lavfi -i "sine=sample_rate=48000:duration=20" \
    -c:v libx264 -preset ultrafast -c:a aac long.mkv
mkfifo feed
(
    head -c $(($(stat -c %s long.mkv) / 2)) long.mkv
    exec sleep 60
) >feed &
pids+=($!)
"$kelvf" - --progress --vf "$chain" -o int.mp4 <feed 2>err &
pid=$!
pids+=("$pid")
# Until the first half is through: the progress line, which moves while
# frames come, stands still for a second and a half.
last= still=0
for _ in $(seq 600); do
    now=$(stat -c %s err)
    if [ "$now" = "$last" ] && grep -q 'frame [1-9]' err; then
        still=$((still + 1))
        ((still < 15)) || break
    else
        still=0
    fi
    last=$now
    sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 130 ] || fail "SIGINT: status $status: $(cat err)"
n=$(probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames int.mp4)
((n >= 150 && n < 500)) || fail "SIGINT: $n frames written of 500, half of them read"
[ -z "$(ffmpeg -nostdin -v error -i int.mp4 -f null - 2>&1)" ] || fail "SIGINT: the output does not decode cleanly"
vd=$(probe -select_streams v:0 -show_entries stream=duration int.mp4)
ad=$(probe -select_streams a:0 -show_entries stream=duration int.mp4)
awk -v a="$ad" -v v="$vd" 'BEGIN { exit !(a - v < 0.05 && v - a < 0.05) }' || fail "SIGINT: sound $ad s, video $vd s"

# A file-size limit midway: the file decodes cleanly and holds exactly the
# first N frames in their order (the encoder's B-frames and Matroska's
# clusters write frames out of order or late), the statistics their N
# rows, and the message says so.
while read -r ext codec; do
    [ -n "$ext" ] || continue
    "$kelvf" sound.mkv -q --vf "$chain" --codec "$codec" -o "whole.$ext" 2>/dev/null
    limit=$(($(stat -c %s "whole.$ext") / 2048))
    got=0 && bash -c 'ulimit -f "$1"; shift; exec "$@"' - "$limit" "$kelvf" sound.mkv -q --vf "$chain" \
        --codec "$codec" -o "part.$ext" --stats part.csv 2>err || got=$?
    n=$(($(wc -l <part.csv) - 1))
    [ "$got" = 1 ] && ((n > 0 && n < 50)) || fail "$ext limit: status $got, $n frames: $(cat err)"
    grep -qF "cannot write part.$ext at frame $n: File too large; it keeps frames 0 to $((n - 1))" err ||
        fail "$ext limit: $n statistics rows, said $(cat err)"
    [ "$(video_ts "part.$ext")" = "$(video_ts "whole.$ext" | head -n "$n")" ] ||
        fail "$ext limit: not the first $n frames: $(video_ts "part.$ext" | tr '\n' ' ')"
    [ -z "$(ffmpeg -nostdin -v error -i "part.$ext" -f null - 2>&1)" ] || fail "$ext limit: it does not decode cleanly"
done <<'TABLE'
mkv libx264
webm libvpx-vp9
ts libx264
TABLE

# Errors: the status and the message; an existing output stays as it was.
head -c 20000 sound.mkv >cut.mkv
head -c 1500 sound.mkv >header.mkv
ff -f lavfi -i "testsrc2=size=96x64:rate=25:duration=2" -c:v mjpeg intact.mkv
python3 -c "
d = bytearray(open('intact.mkv', 'rb').read()); m = len(d) // 2
d[m:m + 200] = bytes(b ^ 0x5a for b in d[m:m + 200]); open('damaged.mkv', 'wb').write(d)"
ff -f lavfi -i "sine=duration=1" sound.wav
printf 'not a video\n%.0s' $(seq 300) >junk.dat
echo untouched >keep.mp4
while IFS='|' read -r status args message; do
    set -f
    # shellcheck disable=SC2086
    got=0 && "$kelvf" $args -q 2>err || got=$?
    set +f
    [ "$got" = "$status" ] || fail "kelvf $args: status $got, expected $status: $(cat err)"
    grep -qF -- "$message" err || fail "kelvf $args: said \"$(cat err)\", expected \"$message\""
done <<'EOF'
2|sound.mp4 -o keep.mp4 --output-format nosuch|--output-format nosuch: FFmpeg here writes no container of that name
2|sound.mp4 -o keep.xyz|FFmpeg here knows no container by the extension .xyz
2|sound.mp4 -o keep.mp4 --input-format nosuch|--input-format nosuch: FFmpeg here reads no container of that name
2|sound.mp4 -o keep.mp4 --codec nosuch|--codec nosuch: FFmpeg here has no encoder of that name
2|sound.mp4 -o keep.mp4 --codec h264|--codec h264: FFmpeg here has no encoder of that name; its encoders of h264 are libx264
2|sound.mp4 -o keep.mp4 --codec ffv1|the mp4 container cannot hold ffv1 video
2|sound.mp4 -o keep.mp4 --encoder-option nosuch=1|--encoder-option nosuch: libx264 has no such option
2|sound.mp4 -o keep.mkv --codec ffv1 --crf 20|--crf: ffv1 has no crf option
2|sound.mp4 -o keep.wav|the wav container holds no video
1|sound.wav -o keep.mp4|sound.wav holds no video stream to filter
1|junk.dat -o keep.mp4|cannot read junk.dat: not a Y4M stream, nor a media file FFmpeg can read
1|header.mkv -o keep.mp4|header.mkv ends before its first picture
1|cut.mkv -o cut.mp4|cut.mkv ends early, after frame
0|damaged.mkv -o damaged.mp4|damaged.mkv: the video is damaged near frame
EOF
[ "$(cat keep.mp4)" = untouched ] || fail "a failed run changed the existing keep.mp4"
[ -z "$(find . -name '.*.kelvf-*')" ] || fail "temporary files left: $(find . -name '.*.kelvf-*')"
# What came before the cut and the damage is written, every frame whole.
for f in cut damaged; do
    n=$(probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "$f.mp4")
    ((n > 0)) || fail "$f: no frames written"
    [ -z "$(ffmpeg -nostdin -v error -i "$f.mp4" -f null - 2>&1)" ] || fail "$f: the output does not decode cleanly"
done
[ "$(probe -count_frames -select_streams v:0 -show_entries stream=nb_read_frames damaged.mp4)" = 50 ] ||
    fail "damaged: a frame was lost"
echo "media: every clip passed"
