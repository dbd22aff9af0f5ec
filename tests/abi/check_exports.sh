#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# A shared library's dynamic symbol table must define exactly the public
# entry points (the global names of the library's version script), under a
# SONAME that carries the major version. A static library cannot hide its
# internal names, so there every global symbol must be a public entry point
# or sit in the library's namespace, where it cannot clash with a host's own
# names.
# Usage: check_exports.sh LIBRARY VERSION_SCRIPT MAJOR_VERSION [NAME [OWN_NAMES [STRONG]]]
#   NAME is the library's (kelvf, the SONAME's libNAME.so), OWN_NAMES the
#   extended regular expression of its global names in a static archive;
#   STRONG (for C++ built with exceptions and the standard containers)
#   leaves out weak definitions, the standard library's template
#   instantiations and unwinder references that every C++ object carries
#   and that the linker merges instead of clashing.
set -eu
lib=$1
map=$2
major=$3
name=${4:-kelvf}
own=${5:-'^(kel_|KEL_|kelvf::)'}
weak=${6:-}
want=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | LC_ALL=C sort -u)
[ -n "$want" ] || { echo "no global names found in $map"; exit 1; }
case "$lib" in
*.a)
    # Defined globals (weak ones included), demangled.
    names=$(nm -g --defined-only "$lib" | awk -v strong="$weak" 'NF == 3 && !(strong && $2 ~ /^[WVu]$/) { print $3 }' |
        LC_ALL=C sort -u)
    foreign=$(printf '%s\n' "$names" | c++filt | grep -Ev "$own" || true)
    if [ -n "$foreign" ]; then
        echo "global symbols outside the library's names:"
        printf '%s\n' "$foreign"
        exit 1
    fi
    missing=
    for name in $want; do
        printf '%s\n' "$names" | grep -qx "$name" || missing="$missing $name"
    done
    [ -z "$missing" ] || { echo "public entry points missing: $missing"; exit 1; }
    echo "static library: $(printf '%s\n' "$names" | wc -l) global names, all the library's own"
    exit 0
    ;;
esac
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u)
if [ "$actual" != "$want" ]; then
    echo "exported symbols differ from the public list:"
    printf '%s\n' "$want" > "${TMPDIR:-/tmp}/kelvf_want.$$"
    printf '%s\n' "$actual" | diff -u "${TMPDIR:-/tmp}/kelvf_want.$$" - || true
    rm -f "${TMPDIR:-/tmp}/kelvf_want.$$"
    exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "lib$name.so.$major" ] || { echo "SONAME '$soname' is not lib$name.so.$major"; exit 1; }
echo "exports: $(printf '%s\n' "$actual" | wc -l) public names, SONAME $soname"
