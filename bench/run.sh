#!/usr/bin/env bash
# Runs every benchmark program of a release build, one after the other.
# Usage: bench/run.sh <build-dir>
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob
found=0
for b in "$build"/bench/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b"
done
[ $found -eq 1 ] || echo "No benchmarks built yet."
