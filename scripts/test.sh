#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, then builds and tests every configuration of
# CMakePresets.json: the normal build, address + undefined-behaviour
# sanitizers, the benchmarks' smoke run (in the normal build's tree, which
# builds them: no second build), 32-bit x86, the thread sanitizer, a bounded
# fuzz run, 64-bit Arm under qemu-user and the static library; then `deb`,
# the Debian packages built and checked.
# `format`, run first, checks the tree's formatting.
# Usage: scripts/test.sh [CONFIG...]   (default: format, every configure preset, then deb)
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

# run_deb: the Debian packages. dpkg-buildpackage writes inside the source
# tree and beside it, so it works on a copy in build/ci/deb/src and leaves
# the packages in build/ci/deb; tests/deb/check_packages.sh then checks them.
# nocheck: the suite those packages are built from has run in the other
# configurations already, and building and running it again here made this
# step about 40 % longer (a plain package build still runs it).
run_deb() {
    local dir="$root/build/ci/deb"
    echo "=== deb"
    local start=$SECONDS
    rm -rf "$dir" && mkdir -p "$dir/src"
    if tar -C "$root" --exclude=./build --exclude=./.git --exclude=./kelvf-demo -cf - . | tar -C "$dir/src" -xf - \
        && (cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -b -us -uc) >"$dir.build.log" 2>&1 \
        && bash "$root/tests/deb/check_packages.sh" "$dir" "$root"; then
        passed=$((passed + 1))
        echo "=== deb: passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        failures+=(deb)
        echo "=== deb: FAILED in $((SECONDS - start)) s (log: build/ci/deb.build.log)"
        tail -n 40 "$dir.build.log"
    fi
}

mkdir -p "$root/build/ci"
want=("$@")
if ((${#want[@]} == 0)); then
    mapfile -t want < <(cmake --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
    want=(format "${want[@]}" deb)
fi
for name in "${want[@]}"; do
    if [[ $name == deb ]]; then run_deb; else run_config "$name"; fi
done

echo "configurations: $passed passed, $failed failed"
((failed == 0)) || { echo "failed: ${failures[*]}"; exit 1; }
