#!/usr/bin/env bash
# Runs every benchmark program of a release build, one after the other.
# Usage: bench/run.sh <build-dir>
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob
# benchdownload and benchupload compare with these tools when they are installed
for tool in curl rclone; do
    command -v "$tool" >/dev/null || echo "note: $tool is not installed; benchdownload and benchupload leave it out (apt-get install $tool)"
done
found=0
for b in "$build"/bench/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    case "$(basename "$b")" in
    # against the test server, whose request log is left out; BENCH_DISCOVERY_ARGS="folders files" for another tree
    benchdiscovery) "$b" ${BENCH_DISCOVERY_ARGS:-} 2> >(grep -Ev '^[0-9-]+ [0-9:,]+ brelmont' >&2) ;;
    *) "$b" ;;
    esac
done
[ $found -eq 1 ] || echo "No benchmarks built yet."
