#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The ABI of each shared library against its recorded baseline
# (tests/abi/baseline/NAME.abi, written by abidw from a build with debug
# information: the exported functions and every type they reach). Any
# difference fails: a removed or changed function or a struct laid out
# differently breaks callers built against 1.0. A change that only adds
# (a new function, nothing else changed) is the next minor release's
# baseline: after a review of the report, record it with --update.
# Usage: abi_check.sh [--update] SOURCE_DIR LIBRARY...
set -eu
update=no
if [ "$1" = --update ]; then update=yes; shift; fi
src=$1
shift
status=0
for lib in "$@"; do
    name=$(basename "$lib" | sed 's/\.so.*//')
    baseline=$src/tests/abi/baseline/$name.abi
    if [ "$update" = yes ]; then
        # No paths of the build machine: the translation units relative to
        # the source tree, no compilation folders, no source locations.
        # Only the public headers' types (the source tree's and the build's
        # configured kelvf.h, beside the library's folder). The licence line
        # follows the root element, which abidiff reads first.
        abidw --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types --exported-interfaces-only \
            --hd "$src/include" --hd "$(dirname "$lib")/../include" "$lib" |
            sed -e "s|path='$src/|path='|" -e '1a <!-- SPDX-License-Identifier: BSD-2-Clause -->' > "$baseline"
        echo "recorded $baseline"
        continue
    fi
    [ -e "$baseline" ] || { echo "no baseline for $name: record one with --update"; status=1; continue; }
    if report=$(abidiff "$baseline" "$lib"); then
        echo "$name: the ABI of the baseline"
    else
        echo "$name: the ABI differs from its baseline:"
        printf '%s\n' "$report"
        echo "(only additions? then record the new baseline: sh tests/abi/abi_check.sh --update SOURCE_DIR $lib)"
        status=1
    fi
done
exit $status
