#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a fresh prefix and imports the package from there
# with the build tree out of sight: it must load the installed libkelvf
# through its RUNPATH (a static build links the library into the module, so
# no libkelvf may be loaded at all) and filter a picture.
# Usage: install_test.sh BUILD_DIR PYTHON PACKAGE_DIR CMAKE
set -eu
build=$1 python=$2 pkgdir=$3 cmake=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
ext=$(ls "$tmp/prefix/$pkgdir"/kelvf/_kelvf*.so)
readelf -d "$ext" | grep -q 'R.*PATH.*\$ORIGIN' || { echo "FAIL: $ext has no \$ORIGIN RUNPATH"; exit 1; }
cd "$tmp"
env -i PATH=/usr/bin:/bin PYTHONPATH="$tmp/prefix/$pkgdir" PYTHONDONTWRITEBYTECODE=1 "$python" - "$tmp/prefix" <<'PY'
import os, sys
import numpy as np
import kelvf
prefix = sys.argv[1]
assert kelvf.__file__.startswith(prefix), kelvf.__file__
libs = {line.split()[-1] for line in open("/proc/self/maps") if "libkelvf.so" in line}
shared = any("libkelvf.so" in f for _, _, files in os.walk(prefix) for f in files)
assert (bool(libs) == shared) and all(p.startswith(prefix) for p in libs), (shared, libs)
frame = np.tile(np.arange(64, dtype=np.uint8), (48 * 3 // 2, 1))
before = frame.copy()
assert kelvf.Chain("defog,sharpen").filter(frame) is frame
assert not np.array_equal(frame, before)
assert len(kelvf.library_version()) == 23
print("ok: installed package", kelvf.__version__, "from", os.path.dirname(kelvf.__file__))
PY
