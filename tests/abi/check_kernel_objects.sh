#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Each instruction set's kernel objects may define one external symbol per
# kernel table, kelvf::<set>::init (kelvf_host::<set>::init for the host
# layer's): any other (an inline or template function of
# external linkage, weak or not) would be merged at link time with the copies
# compiled for the other sets, and one set's code could run on a CPU made
# for another. The compiler's own PIC thunks of 32-bit x86 (one move and a
# return, the same whatever the flags) are the exception.
# Usage: check_kernel_objects.sh NM OBJECT...
set -eu
nm=$1
shift
[ $# -gt 0 ] || { echo "no kernel objects given"; exit 1; }
bad=0
for obj in "$@"; do
    extra=$("$nm" -C -g --defined-only "$obj" | sed 's/^[0-9a-f]* //' | grep -v -e '^T kelvf\(_host\)\{0,1\}::[a-z0-9_]*::init(' -e '^T __x86\.get_pc_thunk\.[a-z]*$' || true)
    if [ -n "$extra" ]; then
        echo "$obj defines symbols other instruction sets' objects may also define:"
        printf '%s\n' "$extra"
        bad=1
    fi
done
[ $bad -eq 0 ] && echo "kernel objects: $# checked, each defines only its init()"
exit $bad
