#!/bin/sh
# Warns when a folder the tests write to has less free space than they need: a full disk fails sync tests in
# ways that look like faults of the client (downloads that never land, a journal that cannot be opened).
# Usage: check-space.sh FOLDER MIB
set -eu
folder=$1
need=$2
free=$(df -Pm "$folder" | awk 'NR == 2 { print $4 }')
if [ -n "$free" ] && [ "$free" -lt "$need" ]; then
    echo "warning: only $free MiB free in $folder; the tests need about $need MiB there, and fail without it" >&2
fi
