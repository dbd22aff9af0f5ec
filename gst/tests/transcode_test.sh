#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The README's transcoding pipeline: decodes a video file, runs it through
# the elements and encodes it again; the result must decode to the end.
# Usage: transcode_test.sh GST_LAUNCH ELEMENT...
set -eu
launch=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filters=""
for element in "$@"; do filters="$filters ! $element"; done

# An odd size, which no element can take without repacking.
"$launch" -q videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=385,height=289 \
    ! theoraenc ! oggmux ! filesink location="$work/in.ogv"
# shellcheck disable=SC2086
"$launch" -q filesrc location="$work/in.ogv" ! decodebin ! videoconvert ! video/x-raw,format=I420 \
    $filters ! videoconvert ! theoraenc ! oggmux ! filesink location="$work/out.ogv"
out=$("$launch" filesrc location="$work/out.ogv" ! decodebin ! fakesink 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -q "Got EOS from element" || { echo "$out"; echo "the output does not decode"; exit 1; }
echo "transcoded through:$filters"
