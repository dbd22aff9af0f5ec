#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a scratch prefix, moves the prefix elsewhere, and
# checks what a user gets there: C hosts built through pkg-config and through
# find_package, each seeing the package version in the header that the
# package reports; with a shared library, the installed tool and plugin
# finding it from their own folders (RUNPATH); with a static one, a host
# linked through pkg-config --static that needs no libkelvf at run time.
# Where the build has libkelvfchain, the README's C and C++ programs are
# taken out of README and built both ways too, and must print what the
# README says they print.
# Usage: install_test.sh BUILD_DIR CONSUMER_SRC CC CFLAGS CMAKE VERSION RUNPATH(ON|OFF) [MULTIARCH
#                        [CXX CXXFLAGS README]]
set -eu
build=$1
src=$2
cc=$3
cflags=$4
cmake=$5
version=$6
runpath=$7
multiarch=${8:-}  # the library architecture CMake found, if any
cxx=${9:-}
cxxflags=${10:-}
readme=${11:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$work/staged" > "$work/install.log"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
pc=$(find "$prefix" -name kelvf.pc | head -n 1)
libdir=$(cd "$(dirname "$pc")/.." && pwd)
static=no
[ -e "$libdir/libkelvf.a" ] && static=yes
[ "$static" = yes ] && [ -n "$(find "$prefix" -name 'libkelvf.so*')" ] && fail "a static build installed a shared library"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion kelvf)" = "$version" ] || fail "pkg-config reports $(pkg-config --modversion kelvf), not $version"
pc_flags=--libs
[ "$static" = yes ] && pc_flags="--libs --static"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c99 -Wall -Werror "-DKELVF_EXPECTED_VERSION=\"$version\"" "$src/consumer.c" \
    -o "$work/by_pkgconfig" $(pkg-config --cflags $pc_flags kelvf)
if [ "$static" = yes ]; then
    readelf -d "$work/by_pkgconfig" | grep -q 'NEEDED.*libkelvf' && fail "the static host needs libkelvf.so"
    "$work/by_pkgconfig"
else
    LD_LIBRARY_PATH="$libdir" "$work/by_pkgconfig"
fi

"$cmake" -S "$src" -B "$work/by_cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" > "$work/configure.log"
"$cmake" --build "$work/by_cmake" > "$work/build.log"
LD_LIBRARY_PATH="$libdir" "$work/by_cmake/consumer"

# readme_block NAME: the fenced block after the README's <!-- readme:NAME --> line.
readme_block() {
    awk -v mark="<!-- readme:$1 -->" '$0 == mark { on = 1; next }
        on == 1 && /^```/ { on = 2; next } on == 2 && /^```/ { exit } on == 2 { print }' "$readme"
}
# check_camera PROGRAM: exit 0 and the three lines the README shows.
check_camera() {
    out=$(LD_LIBRARY_PATH="$libdir" "$1") || fail "$1 exits non-zero: $out"
    expected=$(awk '/^```text/ { on = 1; next } on && /^```/ { exit } on { print }' "$readme")
    [ "$out" = "$expected" ] || fail "$1 printed:
$out
where the README shows:
$expected"
}
if [ -n "$readme" ] && [ -e "$libdir/pkgconfig/kelvfchain.pc" ]; then
    mkdir "$work/readme"
    readme_block camera.c > "$work/readme/camera.c"
    readme_block camera.cpp > "$work/readme/camera.cpp"
    [ -s "$work/readme/camera.c" ] && [ -s "$work/readme/camera.cpp" ] || fail "the README's programs are missing"
    [ "$(pkg-config --modversion kelvfchain)" = "$version" ] || fail "kelvfchain.pc is not version $version"
    pkg-config --print-requires kelvfchain | grep -q '^kelvf' || fail "kelvfchain.pc does not require kelvf"
    # shellcheck disable=SC2046,SC2086
    "$cc" $cflags -std=c99 -Wall -Wextra -Werror "$work/readme/camera.c" -o "$work/camera_c" \
        $(pkg-config --cflags $pc_flags kelvfchain)
    # shellcheck disable=SC2046,SC2086
    "$cxx" $cxxflags -std=c++17 -Wall -Wextra -Werror "$work/readme/camera.cpp" -o "$work/camera_cxx" \
        $(pkg-config --cflags $pc_flags kelvfchain)
    check_camera "$work/camera_c"
    check_camera "$work/camera_cxx"
    "$cmake" -S "$(dirname "$src")/chain_consumer" -B "$work/chain_by_cmake" -DCMAKE_PREFIX_PATH="$prefix" \
        -DPROGRAMS="$work/readme" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" > "$work/chain_configure.log" ||
        fail "find_package(kelvf) for kelvf::chain: $(cat "$work/chain_configure.log")"
    "$cmake" --build "$work/chain_by_cmake" > "$work/chain_build.log" || fail "$(cat "$work/chain_build.log")"
    check_camera "$work/chain_by_cmake/camera_c"
    check_camera "$work/chain_by_cmake/camera_cxx"
    chain=", the README's C and C++ chain programs run"
fi

# run_installed PROGRAM ARGS...: as a user runs it, without LD_LIBRARY_PATH
# where the build gave the programs a RUNPATH.
run_installed() {
    if [ "$runpath" = ON ] || [ "$static" = yes ]; then
        env -u LD_LIBRARY_PATH "$@"
    else
        LD_LIBRARY_PATH="$libdir" "$@"
    fi
}
tool=$prefix/bin/kelvf
if [ -e "$tool" ]; then
    if [ "$runpath" = ON ] && [ "$static" = no ]; then
        readelf -d "$tool" | grep -q 'RUNPATH.*\$ORIGIN/' || fail "the tool has no RUNPATH relative to itself"
    fi
    out=$(run_installed "$tool" --version) || fail "the installed tool does not run"
    case "$out" in
    "kelvf $version, library KELRV200R008B02D011SP35") ;;
    *) fail "kelvf --version says: $out" ;;
    esac
fi
plugin=$(find "$prefix" -name libgstkelvf.so)
if [ -n "$plugin" ]; then
    [ "$plugin" = "$libdir/gstreamer-1.0/libgstkelvf.so" ] || fail "the plugin is at $plugin, not beside the library"
    if [ "$runpath" = ON ] && [ "$static" = no ]; then
        found=$(env -u LD_LIBRARY_PATH ldd "$plugin" | awk '$1 ~ /^libkelvf\.so/ { print $3 }')
        [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$libdir"/libkelvf.so)" ] \
            || fail "the plugin does not find the installed library: $(ldd "$plugin")"
    fi
fi
# Moved to /usr at install time, a tree configured for another prefix
# keeps its plain lib folder; where CMake gives /usr a multiarch folder the
# install says so and how to get it.
DESTDIR="$work/dest" "$cmake" --install "$build" --prefix /usr >"$work/usr.log" 2>&1 || fail "install to /usr failed"
if [ -n "$multiarch" ] && [ -n "$(find "$work/dest/usr/lib" -maxdepth 1 -name 'libkelvf*')" ]; then
    grep -q "configure with -DCMAKE_INSTALL_PREFIX=/usr" "$work/usr.log" ||
        fail "installed to /usr/lib rather than /usr/lib/$multiarch without a word: $(cat "$work/usr.log")"
fi
echo "installed package $version ($([ "$static" = yes ] && echo static || echo shared)):" \
     "pkg-config and find_package hosts run${chain:-}${tool:+, the tool runs}${plugin:+, the plugin finds the library}"
