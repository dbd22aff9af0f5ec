#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that every source file of the tree names its licence in an SPDX
# line within its first three lines. Documentation, pictures, fuzz corpora
# and the Debian packaging (whose copyright file states the licence) are
# left out. Outside a git checkout there is no list of sources: exit 77
# (skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
missing=()
while IFS= read -r f; do
    case $f in
    fuzz/corpus/* | debian/* | .ci/* | LICENSE | *.md | *.png | *.json | *.typed) continue ;;
    esac
    [[ -f $f ]] || continue
    head -n 3 "$f" | grep -q 'SPDX-License-Identifier: BSD-2-Clause' || missing+=("$f")
done < <(git ls-files)
if ((${#missing[@]})); then
    printf 'no SPDX-License-Identifier line: %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "every source names its licence"
