#!/bin/sh
# The dynamic symbol table must define exactly the public entry points: the
# global names of the library's version script.
# Usage: check_exports.sh LIBRARY VERSION_SCRIPT
set -eu
lib=$1
map=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u)
want=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | LC_ALL=C sort -u)
[ -n "$want" ] || { echo "no global names found in $map"; exit 1; }
if [ "$actual" != "$want" ]; then
    echo "exported symbols differ from the public list:"
    printf '%s\n' "$want" > "${TMPDIR:-/tmp}/kelvf_want.$$"
    printf '%s\n' "$actual" | diff -u "${TMPDIR:-/tmp}/kelvf_want.$$" - || true
    rm -f "${TMPDIR:-/tmp}/kelvf_want.$$"
    exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in
    libkelvf.so.[0-9]*) ;;
    *) echo "SONAME '$soname' does not carry the major version"; exit 1 ;;
esac
echo "exports: $(printf '%s\n' "$actual" | wc -l) public names, SONAME $soname"
