#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration:
# the normal build, address + undefined-behaviour sanitizers, the normal build
# with a smoke run of the benchmarks, and 32-bit x86.
# Usage: scripts/test.sh [CONFIG...]   (default: all)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
failures=()

# run_config NAME CMAKE_ARGS...
run_config() {
    local name=$1
    shift
    local dir="$root/build/ci/$name"
    echo "=== $name"
    local start=$SECONDS
    if cmake -S "$root" -B "$dir" "$@" >"$dir.configure.log" 2>&1 \
        && cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 \
        && (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600); then
        passed=$((passed + 1))
        echo "=== $name: passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "=== $name: FAILED (logs: build/ci/$name.*.log)"
        tail -n 40 "$dir.build.log" 2>/dev/null || tail -n 40 "$dir.configure.log"
    fi
}

mkdir -p "$root/build/ci"
want=("$@")
selected() { ((${#want[@]} == 0)) || [[ " ${want[*]} " == *" $1 "* ]]; }

selected release && run_config release -DCMAKE_BUILD_TYPE=RelWithDebInfo
selected asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_config asan -DCMAKE_BUILD_TYPE=Debug -DKELVF_SANITIZE=address,undefined -DKELVF_INSTALL_TESTS=OFF
selected bench && run_config bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVF_BUILD_BENCH=ON
selected m32 && run_config m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32

echo "configurations: $passed passed, $failed failed"
((failed == 0)) || { echo "failed: ${failures[*]}"; exit 1; }
