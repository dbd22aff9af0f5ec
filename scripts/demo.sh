#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the library and the kelvf tool and runs `kelvf demo`: a synthetic
# hazy, flickering clip through every filter, with pictures and figures.
# Installs only what the demo needs (scripts/packages-demo.txt).
# Usage: scripts/demo.sh [DIR] [--vf CHAIN]   (DIR defaults to ./kelvf-demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" "$root/scripts/packages-demo.txt"
build=$root/build/demo
mkdir -p "$build"
# One compile job per core, but no more than the memory holds (a C++ job
# takes up to about 1 GiB here).
jobs=$(nproc 2>/dev/null || echo 2)
mem_jobs=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || echo "$jobs")
((mem_jobs >= 1)) || mem_jobs=1
((jobs <= mem_jobs)) || jobs=$mem_jobs
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVF_BUILD_TESTS=OFF -DKELVF_BUILD_GST=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
# Only the tool and what it links.
if ! cmake --build "$build" --target kelvf_cli -j "$jobs" >"$build.build.log" 2>&1; then
    grep 'kelvf tool: not built' "$build.configure.log" || tail -n 40 "$build.build.log"
    exit 1
fi
exec "$build/tools/kelvf/kelvf" demo "$@"
