#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# gst-inspect-1.0 must list each element in the plugin, and each property
# of each element; the plugin declares its licence and its elements their
# authors.
# Usage: inspect_test.sh GST_INSPECT ELEMENT:PROPERTY,PROPERTY...
set -eu
inspect=$1
shift
plugin=$("$inspect" kelvf)
echo "$plugin" | grep -q "+-- $# elements" || { echo "$plugin"; echo "expected $# elements"; exit 1; }
echo "$plugin" | grep -Eq "^ +License +BSD$" || { echo "$plugin"; echo "the licence is not BSD"; exit 1; }
for entry in "$@"; do
    element=${entry%%:*}
    echo "$plugin" | grep -q "^ *$element: " || { echo "the plugin does not list $element"; exit 1; }
    details=$("$inspect" "$element")
    echo "$details" | grep -Eq "^ +Author +kelvf developers <" || { echo "$details"; echo "$element names no authors"; exit 1; }
    for property in $(echo "${entry#*:}" | tr , ' '); do
        echo "$details" | grep -Eq "^ +$property *: " || { echo "$details"; echo "$element has no property $property"; exit 1; }
    done
done
echo "gst-inspect lists $# elements and their properties"
