#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What the tool says about its filters comes from their descriptors: the
# --help list, --help FILTER and the man page name every filter and every
# parameter with its range.
# Usage: help.sh KELVF MANPAGE
set -uo pipefail
kelvf=$1 manpage=$2
fail() { echo "FAIL: $*"; exit 1; }
list=$("$kelvf" --help) || fail "--help failed"
for f in "antiflicker=window=1..99:threshold=0..31" "defog=low=0..49:high=51..100" "sharpen=strength=auto|-4..4" \
         "motionblur=weight=1..127"; do
    grep -qF -- "$f" <<<"$list" || fail "--help does not list $f"
done
"$kelvf" --help antiflicker | grep -q "window  integer 1 to 99, default" || fail "--help antiflicker"
# The options' ranges and exclusions are said in words: none of the
# argument parser's own notes (a check's range, a member list, Excludes:).
for page in "$list" "$("$kelvf" strip --help)"; do
    notes=$(grep -E "Excludes|Needs:|INT in \[|:\{|:\(" <<<"$page") && fail "the help shows the parser's notes: $notes"
done
"$kelvf" --help defog | grep -q "flat picture" || fail "--help defog names no passing status"
if command -v man >/dev/null; then
    page=$(MANWIDTH=100 man -l "$manpage" 2>&1) || fail "man -l: $page"
    for w in "kelvf - " "--vf" "--stats" "motionblur" "weight integer 1 to 127" "strength number auto or -4 to 4"; do
        grep -qF -- "$w" <<<"$page" || fail "the man page lacks \"$w\""
    done
    notes=$(grep -E "INT in \[|:\{|Excludes" <<<"$page") && fail "the man page shows the parser's notes: $notes"
fi
echo "ok: help and man page"
