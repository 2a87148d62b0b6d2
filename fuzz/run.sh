#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time; fails when any of them finds a crash, a hang,
# a leak or a memory blow-up.
#   fuzz/run.sh <build dir> [seconds per target] [parallel jobs] [target names...]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

if [ "${1:-}" = "--one" ]; then
    # internal: one target; the environment carries the settings
    name="$2"
    bin="$FUZZ_BUILD_DIR/bin/fuzz_$name"
    work="$FUZZ_BUILD_DIR/fuzz-work"
    mkdir -p "$work/corpus/$name" "$work/artifacts/$name" "$work/logs"
    seeds=()
    [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
    dict=()
    case "$name" in
    lscol | propfind | errorbody | xmlpull | updateinfo) dict+=("-dict=$here/dict/xml.dict") ;;
    foldermetadata) dict+=("-dict=$here/dict/foldermetadata.dict") ;;
    esac
    # New inputs go to the first corpus folder, in the build; the seeds in the source tree stay as they are.
    "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$name/" "${dict[@]}" "$work/corpus/$name" "${seeds[@]}" \
        >"$work/logs/$name.log" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
        echo "fuzz_$name: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/logs/$name.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz_$name: FAILED (exit $rc), log $work/logs/$name.log"
    fi
    exit $rc
fi

build="${1:?usage: fuzz/run.sh <build dir> [seconds per target] [parallel jobs] [targets...]}"
seconds="${2:-30}"
jobs="${3:-$(nproc)}"
shift $(( $# < 3 ? $# : 3 ))
build="$(cd "$build" && pwd)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for bin in "$build"/bin/fuzz_*; do
        [ -x "$bin" ] && targets+=("${bin##*/fuzz_}")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets in $build/bin" >&2
    exit 1
fi

export FUZZ_BUILD_DIR="$build" FUZZ_SECONDS="$seconds"
# The files the targets write, on a memory file system when there is one; gone after the run.
VORLAN_FUZZ_SCRATCH="$(mktemp -d /dev/shm/vorlan-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)"
export VORLAN_FUZZ_SCRATCH
trap 'rm -rf "$VORLAN_FUZZ_SCRATCH"' EXIT
trap 'exit 130' INT TERM
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$repo/test/lsan.supp:${LSAN_OPTIONS:-}"

echo "Fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} "$0" --one {}
status=$?

failed=()
for name in "${targets[@]}"; do
    log="$build/fuzz-work/logs/$name.log"
    if grep -qE '^(==[0-9]+==ERROR|SUMMARY: |INVARIANT VIOLATED|ASSERT:)|ALARM: working on the last Unit|out-of-memory' "$log" 2>/dev/null; then
        failed+=("$name")
    fi
done
if [ $status -ne 0 ] || [ ${#failed[@]} -ne 0 ]; then
    for name in "${failed[@]}"; do
        echo
        echo "==== fuzz_$name ===="
        grep -A40 -m1 -E '^(==[0-9]+==ERROR|INVARIANT VIOLATED|ASSERT:)|ALARM:|out-of-memory' \
            "$build/fuzz-work/logs/$name.log"
        echo "Inputs: $(ls "$build/fuzz-work/artifacts/$name/" 2>/dev/null | tr '\n' ' ')"
    done
    echo
    echo "Fuzzing found faults; the inputs are in $build/fuzz-work/artifacts/<target>/"
    exit 1
fi
echo "No faults found."
