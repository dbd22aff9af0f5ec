#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the host project in subproject/ (kelvf through add_subdirectory)
# and runs its program.
# Usage: subproject_test.sh SOURCE_DIR CMAKE VERSION CC CFLAGS CXX CXXFLAGS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$1
cmake=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$here/subproject" -B "$work" -DKELVF_SOURCE_DIR="$src" -DKELVF_EXPECTED_VERSION="$version" \
    -DCMAKE_C_COMPILER="$4" -DCMAKE_C_FLAGS="$5" -DCMAKE_CXX_COMPILER="$6" -DCMAKE_CXX_FLAGS="$7" \
    > "$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work" -j 2 > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
"$work/consumer"
echo "kelvf as a subproject: the library alone, and a host that links it"
