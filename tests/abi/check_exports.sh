#!/bin/sh
# The dynamic symbol table must define exactly the public entry points.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u)
want=$(LC_ALL=C sort -u "$expected")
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
