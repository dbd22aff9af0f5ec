#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration:
# the normal build, address + undefined-behaviour sanitizers, the static
# library, the normal build with a smoke run of the benchmarks, 32-bit x86,
# the thread sanitizer, a bounded fuzz run, 64-bit Arm under qemu-user, and
# the Debian packages.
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
        echo "=== $name: FAILED in $((SECONDS - start)) s (logs: build/ci/$name.*.log)"
        tail -n 40 "$dir.build.log" 2>/dev/null || tail -n 40 "$dir.configure.log"
    fi
}

# run_deb: the Debian packages. dpkg-buildpackage writes inside the source
# tree and beside it, so it works on a copy in build/ci/deb/src and leaves
# the packages in build/ci/deb; tests/deb/check_packages.sh then checks them.
run_deb() {
    local dir="$root/build/ci/deb"
    echo "=== deb"
    local start=$SECONDS
    rm -rf "$dir" && mkdir -p "$dir/src"
    if tar -C "$root" --exclude=./build --exclude=./.git --exclude=./kelvf-demo -cf - . | tar -C "$dir/src" -xf - \
        && (cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) >"$dir.build.log" 2>&1 \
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
selected() { ((${#want[@]} == 0)) || [[ " ${want[*]} " == *" $1 "* ]]; }

selected release && run_config release -DCMAKE_BUILD_TYPE=RelWithDebInfo
selected asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_config asan -DCMAKE_BUILD_TYPE=Debug -DKELVF_SANITIZE=address,undefined -DKELVF_INSTALL_TESTS=OFF
# The static library (BUILD_SHARED_LIBS=OFF) under the same suite: the
# tool and the plugin link it, the install test links a C host through
# pkg-config --static.
selected static && run_config static -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=OFF
selected bench && run_config bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVF_BUILD_BENCH=ON
# The kernel's asm/ headers serve both x86 widths; without the unversioned
# multilib metapackage (it cannot sit beside the Arm cross compiler) they are
# found only under the 64-bit multiarch folder, searched last.
m32_flags="-m32 -idirafter /usr/include/x86_64-linux-gnu"
selected m32 && run_config m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$m32_flags" -DCMAKE_CXX_FLAGS="$m32_flags"
# The thread sanitizer over the whole suite, then a bounded run of every fuzz
# target (clang).
selected tsan && TSAN_OPTIONS=halt_on_error=1 \
    run_config tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVF_SANITIZE=thread -DKELVF_INSTALL_TESTS=OFF
# Only the fuzz targets: the suite itself already ran under these sanitizers.
# clang links C programs without the C++ half of the UB runtime, which the
# C++ library they load needs.
selected fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_config fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVF_SANITIZE=address,undefined -DKELVF_BUILD_FUZZ=ON -DKELVF_BUILD_TESTS=OFF -DKELVF_INSTALL_TESTS=OFF \
    -DKELVF_BUILD_GST=OFF -DCMAKE_EXE_LINKER_FLAGS=-fsanitize-link-c++-runtime -DCMAKE_C_STANDARD_LIBRARIES=-lstdc++
# 64-bit Arm: cross-built, the whole suite (NEON kernels against the scalar
# ones included) run under qemu-user.
selected aarch64 && run_config aarch64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DKELVF_INSTALL_TESTS=OFF -DKELVF_BUILD_GST=OFF

# The Debian packages, with the package build's own run of the suite.
selected deb && run_deb

echo "configurations: $passed passed, $failed failed"
((failed == 0)) || { echo "failed: ${failures[*]}"; exit 1; }
