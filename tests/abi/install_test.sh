#!/bin/sh
# Installs the build into a scratch prefix and builds a C host against it
# twice, through pkg-config and through find_package.
# Usage: install_test.sh BUILD_DIR CONSUMER_SRC CC CFLAGS CMAKE
set -eu
build=$1
src=$2
cc=$3
cflags=$4
cmake=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" > "$work/install.log"
libdir=$(dirname "$(find "$work/prefix" -name kelvf.pc | head -n 1)")/..
libdir=$(cd "$libdir" && pwd)

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c99 -Wall -Werror "$src/consumer.c" -o "$work/by_pkgconfig" \
    $(pkg-config --cflags --libs kelvf)
LD_LIBRARY_PATH="$libdir" "$work/by_pkgconfig"

"$cmake" -S "$src" -B "$work/by_cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" > "$work/configure.log"
"$cmake" --build "$work/by_cmake" > "$work/build.log"
LD_LIBRARY_PATH="$libdir" "$work/by_cmake/consumer"
echo "installed package: pkg-config and find_package hosts both run"
