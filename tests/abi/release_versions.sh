#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The release named at the top of CHANGELOG.md and of debian/changelog is
# the project's version: a release bumps all three together.
# Usage: release_versions.sh SOURCE_DIR VERSION
set -eu
src=$1
version=$2
changes=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$src/CHANGELOG.md" | head -n 1)
deb=$(sed -n '1s/^kelvf (\([^)-]*\).*/\1/p' "$src/debian/changelog")
[ "$changes" = "$version" ] || { echo "CHANGELOG.md starts at $changes, the project is $version"; exit 1; }
[ "$deb" = "$version" ] || { echo "debian/changelog starts at $deb, the project is $version"; exit 1; }
echo "release $version in CMakeLists.txt, CHANGELOG.md and debian/changelog"
