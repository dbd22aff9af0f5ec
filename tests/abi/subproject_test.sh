#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the host project in subproject/ (kelvf through add_subdirectory)
# and runs its program.
# Usage: subproject_test.sh SOURCE_DIR CC CFLAGS CMAKE VERSION
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$1
cc=$2
cflags=$3
cmake=$4
version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$here/subproject" -B "$work" -DKELVF_SOURCE_DIR="$src" -DKELVF_EXPECTED_VERSION="$version" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" > "$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" -j 2 > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
"$work/consumer"
echo "kelvf as a subproject: the library alone, and a host that links it"
