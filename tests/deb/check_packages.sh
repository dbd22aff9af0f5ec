#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the Debian packages that dpkg-buildpackage made: each holds its
# files and no other package's, none of the programs carries a RUNPATH, and,
# unpacked into a scratch root, the tool filters a clip, GStreamer lists the
# plugin's elements under its licence, Debian's python3 imports the module
# and runs the packaged library, and C hosts build against the development
# package through pkg-config, shared and static.
# Usage: check_packages.sh DEB_DIR SOURCE_DIR
set -euo pipefail
debs=$1
src=$2
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
pydir=usr/lib/python3/dist-packages/kelvf
pyext=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

declare -A want=(
    [libkelvf1]="usr/lib/$ma/libkelvf.so.1"
    [libkelvf-dev]="usr/include/kelvf.h usr/lib/$ma/libkelvf.so usr/lib/$ma/libkelvf.a
                    usr/lib/$ma/pkgconfig/kelvf.pc usr/lib/$ma/cmake/kelvf/kelvfConfig.cmake"
    [libkelvfchain1]="usr/lib/$ma/libkelvfchain.so.1"
    [libkelvfchain-dev]="usr/include/kelvf_chain.h usr/include/kelvf.hpp usr/lib/$ma/libkelvfchain.so
                         usr/lib/$ma/libkelvfchain.a usr/lib/$ma/pkgconfig/kelvfchain.pc
                         usr/lib/$ma/cmake/kelvf/kelvfChainTargets.cmake"
    [kelvf-tools]="usr/bin/kelvf usr/share/man/man1/kelvf.1.gz"
    [gstreamer1.0-kelvf]="usr/lib/$ma/gstreamer-1.0/libgstkelvf.so"
    [python3-kelvf]="$pydir/_kelvf$pyext $pydir/__init__.py $pydir/__init__.pyi $pydir/py.typed"
)
root=$work/root
for pkg in "${!want[@]}"; do
    deb=$(ls "$debs/${pkg}_${version}_"*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "no package $pkg $version in $debs"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' | grep -v '/$' >"$work/$pkg.files"
    for f in ${want[$pkg]}; do
        grep -qx "$f" "$work/$pkg.files" || fail "$pkg lacks $f"
    done
    dpkg-deb -x "$deb" "$root"
done
dup=$(grep -hv '^usr/share/doc/' "$work"/*.files | sort | uniq -d)
[ -z "$dup" ] || fail "files in more than one package: $dup"
for pkg in kelvf-tools python3-kelvf libkelvfchain1; do
    dpkg-deb -f "$debs/${pkg}_${version}_"*.deb Depends | grep -q 'libkelvf1' || fail "$pkg does not depend on libkelvf1"
done
# The plugin calls the chain library, which brings libkelvf.
dpkg-deb -f "$debs/gstreamer1.0-kelvf_${version}_"*.deb Depends | grep -q 'libkelvfchain1' ||
    fail "gstreamer1.0-kelvf does not depend on libkelvfchain1"
pydeps=$(dpkg-deb -f "$debs/python3-kelvf_${version}_"*.deb Depends)
grep -Eq '(^|, )python3 \(' <<<"$pydeps" && grep -q 'python3-numpy' <<<"$pydeps" \
    || fail "python3-kelvf does not depend on python3 and python3-numpy: $pydeps"

while read -r f; do
    if readelf -d "$root/$f" 2>/dev/null | grep -Eq '\((RUNPATH|RPATH)\)'; then fail "$f carries a RUNPATH"; fi
done < <(cat "$work"/*.files)

export LD_LIBRARY_PATH=$root/usr/lib/$ma
out=$("$root/usr/bin/kelvf" --version)
[ "$out" = "kelvf ${version%%-*}, library KELRV200R008B02D011SP35" ] || fail "kelvf --version says: $out"
ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 10 -f yuv4mpegpipe "$work/in.y4m"
"$root/usr/bin/kelvf" "$work/in.y4m" -q --vf antiflicker,defog,sharpen,motionblur -o "$work/out.y4m"
[ "$(head -c 9 "$work/out.y4m")" = YUV4MPEG2 ] && [ "$(wc -c <"$work/out.y4m")" = "$(wc -c <"$work/in.y4m")" ] \
    || fail "the packaged tool did not write the filtered clip"

plugin=$(GST_PLUGIN_PATH=$root/usr/lib/$ma/gstreamer-1.0 GST_PLUGIN_SYSTEM_PATH_1_0= GST_REGISTRY=$work/registry.bin \
    gst-inspect-1.0 kelvf)
elements=$(sed -n 's/^ *\(kel[a-z]*\): .*/\1/p' <<<"$plugin" | sort | tr '\n' ' ')
grep -Eq '^ +License +BSD$' <<<"$plugin" && grep -q '+-- 6 elements' <<<"$plugin" \
    && [ "$elements" = "kelantiflicker kelchain keldefog kellocalflicker kelmotionblur kelsharpen " ] \
    || fail "gst-inspect does not show the packaged plugin: $plugin"

# From the scratch folder, so that no kelvf in the working folder is found
# first; the module and the library it loads must both be the packaged ones.
out=$(cd "$work" && PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import kelvf
print(kelvf.__version__, kelvf.library_version())
print(kelvf.__file__)
print(*sorted({l.split()[-1] for l in open("/proc/self/maps") if "libkelvf.so" in l}))')
[ "$out" = "${version%%-*} KELRV200R008B02D011SP35
$root/$pydir/__init__.py
$root/usr/lib/$ma/libkelvf.so.${version%%-*}" ] || fail "the packaged Python module says: $out"

export PKG_CONFIG_PATH=$root/usr/lib/$ma/pkgconfig PKG_CONFIG_SYSTEM_LIBRARY_PATH= PKG_CONFIG_SYSTEM_INCLUDE_PATH=
pcv=$(pkg-config --modversion kelvf)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "-DKELVF_EXPECTED_VERSION=\"$pcv\"" "$src/tests/abi/consumer/consumer.c" \
    -o "$work/shared_host" $(pkg-config --cflags --libs kelvf)
"$work/shared_host" >/dev/null
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "-DKELVF_EXPECTED_VERSION=\"$pcv\"" "$src/tests/abi/consumer/consumer.c" \
    -o "$work/static_host" $(pkg-config --cflags kelvf) "$root/usr/lib/$ma/libkelvf.a" \
    $(pkg-config --libs-only-other --libs-only-l --static kelvf | sed 's/-lkelvf//')
readelf -d "$work/static_host" | grep -q 'NEEDED.*libkelvf' && fail "the static host needs libkelvf.so"
env -u LD_LIBRARY_PATH "$work/static_host" >/dev/null
# The README's C and C++ programs against libkelvfchain-dev, shared and
# static, through pkg-config kelvfchain alone.
for lang in c cpp; do
    awk -v mark="<!-- readme:camera.$lang -->" '$0 == mark { on = 1; next }
        on == 1 && /^```/ { on = 2; next } on == 2 && /^```/ { exit } on == 2 { print }' "$src/README.md" \
        >"$work/camera.$lang"
done
expected=$(awk '/^```text/ { on = 1; next } on && /^```/ { exit } on { print }' "$src/README.md")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$work/camera.c" -o "$work/camera_c" $(pkg-config --cflags --libs kelvfchain)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror "$work/camera.cpp" -o "$work/camera_cxx" $(pkg-config --cflags --libs kelvfchain)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$work/camera.c" -o "$work/camera_static" $(pkg-config --cflags kelvfchain) \
    "$root/usr/lib/$ma/libkelvfchain.a" "$root/usr/lib/$ma/libkelvf.a" \
    $(pkg-config --libs-only-other --libs-only-l --static kelvfchain | sed 's/-lkelvf\(chain\)\{0,1\}//g')
readelf -d "$work/camera_static" | grep -q 'NEEDED.*libkelvf' && fail "the static chain program needs a libkelvf library"
for p in camera_c camera_cxx camera_static; do
    out=$("$work/$p") || fail "$p exits non-zero"
    [ "$out" = "$expected" ] || fail "$p printed: $out"
done
echo "packages $version: contents, no RUNPATH, the tool filters, gst-inspect lists the plugin, python3 imports the module, shared and static hosts run, the README's chain programs run"
