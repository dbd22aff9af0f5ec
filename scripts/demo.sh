#!/usr/bin/env bash
# Builds the library and the kelvf tool and runs `kelvf demo`: a synthetic
# hazy, flickering clip through every filter, with pictures and figures.
# Usage: scripts/demo.sh [DIR] [--vf CHAIN]   (DIR defaults to ./kelvf-demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=$root/build/demo
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVF_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >"$build.build.log" 2>&1 \
    || { tail -n 40 "$build.build.log"; exit 1; }
[ -x "$build/tools/kelvf/kelvf" ] || { grep 'kelvf tool' "$build.configure.log"; exit 1; }
exec "$build/tools/kelvf/kelvf" demo "$@"
