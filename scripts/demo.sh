#!/usr/bin/env bash
# Builds the library and its example host and runs it on its built-in input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DKELVF_BUILD_TESTS=OFF >build/demo.configure.log 2>&1 \
    || { cat build/demo.configure.log; exit 1; }
cmake --build build/demo -j "$(nproc 2>/dev/null || echo 2)" >build/demo.build.log 2>&1 \
    || { tail -n 40 build/demo.build.log; exit 1; }
exec build/demo/examples/antiflicker_example "$@"
