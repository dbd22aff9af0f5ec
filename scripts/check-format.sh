#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that every C and C++ source of the tree is formatted as .clang-format
# says, by clang-format 14 (Debian 12's): other versions format the same
# settings differently. With --fix, reformats the files instead.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [[ -z $formatter ]]; then
    echo "clang-format 14 not found (Debian package clang-format-14)" >&2
    exit 1
fi

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [[ ${1:-} == --fix ]]; then
    "$formatter" -i "${files[@]}"
    echo "formatted ${#files[@]} files with $("$formatter" --version)"
    exit 0
fi
if ! "$formatter" --dry-run --Werror "${files[@]}"; then
    echo "not formatted as .clang-format says: run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
