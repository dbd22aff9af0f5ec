#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs a gst-launch-1.0 pipeline, which must end in EOS rather than an error.
# Usage: pipeline_test.sh GST_LAUNCH PIPELINE...
set -eu
launch=$1
shift
out=$("$launch" "$@" 2>&1) || { echo "$out"; echo "the pipeline failed"; exit 1; }
echo "$out" | grep -q "Got EOS from element" || { echo "$out"; echo "no EOS"; exit 1; }
echo "the pipeline ran to EOS"
