#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration of
# CMakePresets.json: the normal build, address + undefined-behaviour
# sanitizers, the normal build with a smoke run of the benchmarks, 32-bit
# x86, the thread sanitizer, a bounded fuzz run, and 64-bit Arm under
# qemu-user. `format` (not in the default list) checks the tree's formatting.
# Usage: scripts/test.sh [CONFIG...]   (default: every configure preset)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
failures=()

# run_config NAME: configure, build and test one preset, logs beside its tree.
run_config() {
    local name=$1
    local log="$root/build/ci/$name"
    echo "=== $name"
    local start=$SECONDS
    local ok
    if [[ $name == format ]]; then
        bash scripts/check-format.sh >"$log.format.log" 2>&1
        ok=$?
    else
        cmake --preset "$name" >"$log.configure.log" 2>&1 \
            && cmake --build --preset "$name" -j "$jobs" >"$log.build.log" 2>&1 \
            && ctest --preset "$name" -j "$jobs"
        ok=$?
    fi
    if ((ok == 0)); then
        passed=$((passed + 1))
        echo "=== $name: passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "=== $name: FAILED in $((SECONDS - start)) s (logs: build/ci/$name.*.log)"
        tail -n 40 "$log.format.log" 2>/dev/null || tail -n 40 "$log.build.log" 2>/dev/null \
            || tail -n 40 "$log.configure.log"
    fi
}

mkdir -p "$root/build/ci"
want=("$@")
if ((${#want[@]} == 0)); then
    mapfile -t want < <(cmake --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
fi
for name in "${want[@]}"; do run_config "$name"; done

echo "configurations: $passed passed, $failed failed"
((failed == 0)) || { echo "failed: ${failures[*]}"; exit 1; }
