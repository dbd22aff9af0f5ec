#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian packages listed in the given lists (default: all of
# them, scripts/packages-demo.txt and scripts/packages.txt) that are not
# installed yet. Needs root (apt-get); does nothing when all are present.
# Another package manager run holding the lock is waited for.
# Usage: scripts/install-deps.sh [LIST...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($#)) || set -- "$here/packages-demo.txt" "$here/packages.txt"
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$@" | sort -u)
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "these packages are missing; run as root or install them: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# dpkg's lock is waited for by apt-get itself; the package lists' lock of a
# concurrent update is not, so the update is tried again while it is held.
apt=(apt-get -qq -o DPkg::Lock::Timeout=900)
for try in $(seq 1 30); do
    if out=$("${apt[@]}" update 2>&1); then break; fi
    grep -qi 'lock' <<<"$out" && ((try < 30)) || { echo "$out" >&2; exit 1; }
    echo "waiting for another package manager run to finish" >&2
    sleep 10
done
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
